/*
 * Turns text into a double-quoted, escaped form, one UTF-8 sequence at a time; printable
 * characters are copied through as their original bytes.
 */
#include "lib/types/proto/quote.hpp"

#include <cstdint>
#include <cstdio>

#include "platform/codec/codec.hpp"

namespace halvern::types::proto {
namespace {

// The code point of the well-formed `length`-byte UTF-8 sequence at `bytes[i]`.
std::uint32_t code_point(platform::codec::ByteView bytes, std::size_t i, std::size_t length) {
  if (length == 1) return bytes[i];
  // The mask keeps the payload bits of the lead byte, 0x1f for length 2. The bytes c3 a9 give 3 <<
  // 6 | 0x29, which is 0xe9.
  std::uint32_t value = bytes[i] & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) value = value << 6 | (bytes[i + k] & 0x3f);
  return value;
}

}  // namespace

std::string quoted(std::string_view text) {
  const platform::codec::ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t accepted = 0;
    const std::size_t length = platform::codec::utf8_sequence(bytes, i, accepted);
    if (length == 0) {
      // A byte that starts no well-formed sequence becomes U+FFFD, and scanning resumes at the
      // very next byte.
      out += "\xef\xbf\xbd";
      ++i;
      continue;
    }
    const std::uint32_t c = code_point(bytes, i, length);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out.append(text.substr(i, length));
        }
    }
    i += length;
  }
  out += '"';
  return out;
}

}  // namespace halvern::types::proto
