// Hex text of 32-byte values and the adapter `HexStrHumanReadable`: a 32-byte value that is a
// string of 64 lower-case hex digits in JSON and its 32 raw bytes in the binary encodings
// (`v("bytes", self.bytes, util::HexStrHumanReadable{})`).
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace platform::json {
class Reader;
}

namespace halvern_types::util {

// A failure of reading hex digits.
class HexError : public platform::Error {
 public:
  enum class Kind {
    OddLength,            // "odd number of digits"
    InvalidStringLength,  // "invalid string length"
    InvalidCharacter,     // "invalid character 'g' at position 0"
  };
  static HexError odd_length();
  static HexError invalid_string_length();
  static HexError invalid_character(uint8_t byte, size_t index);

  Kind kind() const noexcept { return kind_; }

 private:
  HexError(Kind kind, std::string text) : Error(std::move(text)), kind_(kind) {}
  Kind kind_;
};

// Parses a 32-byte value from hex text: an even number of bytes, an optional "0x" or "0X"
// prefix, then exactly 64 digits of either case, high nibble first, in text order. A bad digit
// is reported with its index counted after the prefix.
std::array<uint8_t, 32> parse_hex32(std::string_view text);

// Lower-case hex digits of `bytes`, high nibble first.
std::string to_hex(std::span<const uint8_t> bytes);

// The debug form of a byte taken as a character: quoted in single quotes, with quote,
// backslash and control characters escaped ('g', '\'', '\u{1}').
std::string char_debug(uint8_t byte);

struct HexStrHumanReadable {
  // A JSON string of the 64 lower-case hex digits.
  static void encode_json(nlohmann::ordered_json& out, const std::array<uint8_t, 32>& bytes);
  // A JSON string parsed by `parse_hex32`; another JSON type fails expecting
  // "a hex encoded string".
  static void decode_json(platform::json::Reader& r, std::array<uint8_t, 32>& out);
};

}  // namespace halvern_types::util
