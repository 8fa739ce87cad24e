// The adapter `Signature` of a FROST(ristretto255, SHA-512) signature field: R compressed (32
// bytes) then z (32 bytes) raw in the canonical encoding; a byte string (64-bit length, always
// 64, then R and z) in the storage encoding; 128 lower-case hex digits of R and z in JSON.
// Decoding refuses what the scheme refuses (a wrong length, an invalid or identity R, z not
// below the group order) with the scheme's error text ("Malformed signature encoding.").
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "platform/codec/codec.hpp"
#include "platform/frost/error.hpp"
#include "platform/frost/frost.hpp"

namespace platform::json {
class Reader;
}

namespace halvern_types::util {

struct Signature {
  using Sig = platform::frost::Signature;
  // A string in schemas.
  template <class F>
  using SchemaAs = std::string;

  template <platform::codec::ByteSink S>
  static void encode_canonical(platform::codec::Writer<S>& w, const Sig& sig) {
    w.bytes(sig.R.bytes());
    w.bytes(sig.z.bytes());
  }
  template <platform::codec::ByteSink S>
  static void encode_storage(platform::codec::Writer<S>& w, const Sig& sig) {
    w.template le<uint64_t>(64);
    encode_canonical(w, sig);
  }
  static void decode_storage(platform::codec::Reader& r, Sig& out);
  static constexpr size_t kStorageMinSize = 72;

  static void encode_json(nlohmann::ordered_json& out, const Sig& sig);
  static void decode_json(platform::json::Reader& r, Sig& out);
};

}  // namespace halvern_types::util
