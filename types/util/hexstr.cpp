/*
 * Converts between raw bytes and hex text by delegating to the platform's hex codec, and gives
 * 32-byte fields their JSON string form.
 */
#include "types/util/hexstr.hpp"

#include "platform/bitcoin/hex.hpp"
#include "platform/record/json.hpp"

namespace halvern_types::util {

using platform::record::Json;

std::string to_hex(std::span<const uint8_t> bytes) { return platform::bitcoin::hex_encode(bytes); }

void HexStrHumanReadable::encode_json(Json& out, const std::array<uint8_t, 32>& bytes) {
  out = to_hex(bytes);
}

void HexStrHumanReadable::decode_json(platform::json::Reader& r, std::array<uint8_t, 32>& out) {
  std::string text = r.read_string("a hex encoded string");
  try {
    out = platform::bitcoin::parse_hex32(text);
  } catch (const platform::bitcoin::HexError& e) {
    // Rethrown through the reader, so callers see a JSON error instead of a HexError.
    throw r.error(e.text());
  }
}

}  // namespace halvern_types::util
