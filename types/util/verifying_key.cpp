/*
 * Reads verifying keys from storage and JSON and writes their JSON hex, with Key::decode deciding
 * which bytes form a valid key.
 */
#include "types/util/verifying_key.hpp"

#include "platform/bitcoin/hex.hpp"
#include "types/util/hexstr.hpp"
#include "platform/record/json.hpp"

namespace halvern_types::util {

using platform::record::Json;

void VerifyingKey::decode_storage(platform::codec::Reader& r, Key& out) {
  // The size is fixed, so storage carries no length prefix, unlike a signature's.
  auto bytes = r.bytes(32);
  try {
    out = Key::decode(bytes);
  } catch (const platform::frost::Error& e) {
    throw platform::codec::DecodeError::custom(e.text());
  }
}

void VerifyingKey::encode_json(Json& out, const Key& key) { out = to_hex(key.bytes()); }

void VerifyingKey::decode_json(platform::json::Reader& r, Key& out) {
  std::string text = r.read_string("a hex string");
  try {
    out = Key::decode(platform::bitcoin::hex_decode(text));
  } catch (const platform::bitcoin::HexError&) {
    // Text that is not hex gets the same message as a badly encoded key, so the hex parser's own
    // text is not shown.
    throw r.error(
        platform::frost::Error(platform::frost::Error::Kind::MalformedVerifyingKey).text());
  } catch (const platform::frost::Error& e) {
    throw r.error(e.text());
  }
}

}  // namespace halvern_types::util
