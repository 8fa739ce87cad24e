/*
 * Renders an authorization as debug text with its key and signature parts in hex, and derives a
 * key's address by hashing.
 */
#include "types/authorization.hpp"

#include <algorithm>

#include "platform/blake3/blake3.hpp"
#include "types/util/hexstr.hpp"

namespace halvern_types::authorization {

std::string Authorization::debug_string() const {
  return "Authorization { verifying_key: VerifyingKey(\"" + util::to_hex(verifying_key.bytes()) +
         "\"), signature: Signature { R: \"" + util::to_hex(signature.R.bytes()) + "\", z: \"" +
         util::to_hex(signature.z.bytes()) + "\" } }";
}

address::Address get_address(const VerifyingKey& key) {
  const auto digest = platform::blake3::hash(key.bytes());
  address::Address::Bytes bytes;
  // The copy length comes from the address, so the digest's bytes after the first 20 are dropped.
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  return address::Address(bytes);
}

}  // namespace halvern_types::authorization
