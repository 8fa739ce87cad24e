#include "types/util/hexstr.hpp"

#include <cstdio>

#include "platform/bitcoin/hex.hpp"
#include "platform/record/json.hpp"

namespace halvern_types::util {

using platform::record::Json;

HexError HexError::odd_length() { return {Kind::OddLength, "odd number of digits"}; }
HexError HexError::invalid_string_length() {
  return {Kind::InvalidStringLength, "invalid string length"};
}
HexError HexError::invalid_character(uint8_t byte, size_t index) {
  return {Kind::InvalidCharacter,
          "invalid character " + char_debug(byte) + " at position " + std::to_string(index)};
}

std::string char_debug(uint8_t byte) {
  switch (byte) {
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case 0: return "'\\0'";
    default: break;
  }
  if (byte < 0x20 || (byte >= 0x7F && byte <= 0x9F) || byte == 0xAD) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "'\\u{%x}'", byte);
    return buf;
  }
  std::string out = "'";
  if (byte < 0x80) {
    out += static_cast<char>(byte);
  } else {  // the code point U+0080..U+00FF in UTF-8
    out += static_cast<char>(0xC0 | (byte >> 6));
    out += static_cast<char>(0x80 | (byte & 0x3F));
  }
  return out + "'";
}

std::array<uint8_t, 32> parse_hex32(std::string_view text) {
  if (text.size() % 2 != 0) throw HexError::odd_length();
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  if (text.size() != 64) throw HexError::invalid_string_length();
  std::array<uint8_t, 32> out;
  for (size_t i = 0; i < 64; ++i) {
    int d = platform::bitcoin::hex_digit_value(text[i]);
    if (d < 0) throw HexError::invalid_character(static_cast<uint8_t>(text[i]), i);
    if (i % 2 == 0) {
      out[i / 2] = static_cast<uint8_t>(d << 4);
    } else {
      out[i / 2] |= static_cast<uint8_t>(d);
    }
  }
  return out;
}

std::string to_hex(std::span<const uint8_t> bytes) { return platform::bitcoin::hex_encode(bytes); }

void HexStrHumanReadable::encode_json(Json& out, const std::array<uint8_t, 32>& bytes) {
  out = to_hex(bytes);
}

void HexStrHumanReadable::decode_json(platform::json::Reader& r, std::array<uint8_t, 32>& out) {
  std::string text = r.read_string("a hex encoded string");
  try {
    out = parse_hex32(text);
  } catch (const HexError& e) {
    throw r.error(e.text());
  }
}

}  // namespace halvern_types::util
