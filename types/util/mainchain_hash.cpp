/*
 * Reads the length-prefixed storage form of a mainchain hash and converts between its bytes and
 * JSON text through BlockHash, whatever the tag of the hash being handled.
 */
#include "types/util/mainchain_hash.hpp"

#include <algorithm>

#include "platform/record/json.hpp"

namespace halvern_types::util::detail {

using platform::record::Json;

std::array<uint8_t, 32> decode_mainchain_hash(platform::codec::Reader& r) {
  uint64_t length = r.le<uint64_t>();
  auto bytes = r.bytes(length);
  // Has to precede the copy: out holds exactly 32 bytes, and a longer string would be written past
  // its end.
  if (length != 32) throw platform::codec::DecodeError::invalid_length(length, "32 bytes");
  std::array<uint8_t, 32> out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

void encode_mainchain_hash_json(Json& out, const std::array<uint8_t, 32>& bytes) {
  out = platform::bitcoin::BlockHash(bytes).to_string();
}

std::array<uint8_t, 32> decode_mainchain_hash_json(platform::json::Reader& r) {
  std::string text = r.read_string("an ASCII hex string");
  try {
    return platform::bitcoin::BlockHash::parse(text).bytes();
  } catch (const platform::bitcoin::ParseHashError& e) {
    throw r.error(e.text());
  }
}

}  // namespace halvern_types::util::detail
