// The authorization of one transaction input: a FROST(ristretto255, SHA-512) verifying key and
// the signature it made over the transaction's canonical encoding; and the address of a key.
//
// Encodings: canonical = key (32) ‖ R (32) ‖ z (32), 96 bytes; storage = key (32 raw), then the
// signature as a byte string (64-bit length 64, R, z), 104 bytes; JSON = {"verifying_key": 64
// hex digits, "signature": 128 hex digits}.
#pragma once

#include <string>
#include <type_traits>

#include "platform/frost/frost.hpp"
#include "types/address.hpp"
#include "platform/record/record.hpp"
#include "types/util/signature.hpp"
#include "types/util/verifying_key.hpp"

namespace halvern_types::schema {
struct Component;
class Schema;
}  // namespace halvern_types::schema

namespace halvern_types::authorization {

using platform::frost::Signature;
using platform::frost::VerifyingKey;

struct Authorization {
  // A default-constructed authorization (the base point and an all-zero signature) only stands
  // in until a decoder fills it; it verifies nothing.
  VerifyingKey verifying_key{platform::frost::Point::base()};
  Signature signature;

  static constexpr std::string_view kName = "Authorization";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("verifying_key", self.verifying_key, util::VerifyingKey{});
    v("signature", self.signature, util::Signature{});
  }
  friend bool operator==(const Authorization&, const Authorization&) = default;

  // "Authorization { verifying_key: VerifyingKey(\"<hex>\"), signature: Signature { R:
  // \"<hex>\", z: \"<hex>\" } }".
  std::string debug_string() const;
};

// The first 20 bytes of the BLAKE3 hash of the key's 32-byte compressed encoding.
address::Address get_address(const VerifyingKey& key);

// OpenAPI: "Authorization".
schema::Component describe(std::type_identity<Authorization>);

}  // namespace halvern_types::authorization

namespace halvern_types::transaction {

// The address of the key of an authorization.
inline address::Address get_address(const authorization::Authorization& authorization) {
  return authorization::get_address(authorization.verifying_key);
}

}  // namespace halvern_types::transaction
