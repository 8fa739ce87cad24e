// The adapter `VerifyingKey` of a FROST(ristretto255) verifying key field: the 32-byte
// compressed point raw in the canonical and storage encodings, 64 lower-case hex digits in JSON.
// Decoding refuses what the scheme refuses (a wrong length, a non-canonical or invalid point,
// the identity) with the scheme's error text.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "platform/codec/codec.hpp"
#include "platform/frost/error.hpp"
#include "platform/frost/frost.hpp"

namespace platform::json {
class Reader;
}

namespace halvern_types::util {

struct VerifyingKey {
  using Key = platform::frost::VerifyingKey;
  // A string in schemas.
  template <class F>
  using SchemaAs = std::string;

  template <platform::codec::ByteSink S>
  static void encode_canonical(platform::codec::Writer<S>& w, const Key& key) {
    w.bytes(key.bytes());
  }
  template <platform::codec::ByteSink S>
  static void encode_storage(platform::codec::Writer<S>& w, const Key& key) {
    w.bytes(key.bytes());
  }
  static void decode_storage(platform::codec::Reader& r, Key& out);
  static constexpr size_t kStorageMinSize = 32;

  static void encode_json(nlohmann::ordered_json& out, const Key& key);
  static void decode_json(platform::json::Reader& r, Key& out);
};

}  // namespace halvern_types::util
