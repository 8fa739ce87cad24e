#include "platform/codec/quote.hpp"

#include <cstdint>
#include <cstdio>

#include "platform/codec/codec.hpp"

namespace platform::codec {
namespace {

// The code point of the well-formed `length`-byte UTF-8 sequence at `bytes[i]`.
std::uint32_t code_point(ByteView bytes, std::size_t i, std::size_t length) {
  if (length == 1) return bytes[i];
  std::uint32_t value = bytes[i] & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) value = value << 6 | (bytes[i + k] & 0x3f);
  return value;
}

// Appends the escaped form of `c`, or nothing and false when `c` shows as itself. `quote` is the
// quote character of the form, the only one of the two that is escaped.
bool append_escape(std::string& out, char32_t c, char quote) {
  switch (c) {
    case '\\': out += "\\\\"; return true;
    case '\t': out += "\\t"; return true;
    case '\r': out += "\\r"; return true;
    case '\n': out += "\\n"; return true;
    case 0: out += "\\0"; return true;
    default: break;
  }
  if (c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
    return true;
  }
  if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0xad) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
    out += buffer;
    return true;
  }
  return false;
}

}  // namespace

std::string quoted(std::string_view text) {
  const ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t accepted = 0;
    const std::size_t length = utf8_sequence(bytes, i, accepted);
    if (length == 0) {
      out += "\xef\xbf\xbd";
      ++i;
      continue;
    }
    if (!append_escape(out, code_point(bytes, i, length), '"')) out.append(text.substr(i, length));
    i += length;
  }
  out += '"';
  return out;
}

std::string quoted_char(char32_t c) {
  std::string out = "'";
  if (!append_escape(out, c, '\'')) append_utf8(out, c);
  return out + "'";
}

}  // namespace platform::codec
