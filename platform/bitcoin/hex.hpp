// Hex text of byte strings: the form in which consensus encodings travel as text.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"

namespace platform::bitcoin {

// Failure of reading hex text. Byte strings (`hex_decode`) and 32-byte values (`parse_hex32`)
// word their faults apart; stored and RPC texts rely on both wordings.
class HexError : public platform::Error {
 public:
  enum class Kind {
    OddLength,            // a byte string with an odd number of digits
    InvalidDigit,         // a byte string with a character that is no digit
    OddNumberOfDigits,    // a 32-byte value with an odd number of digits
    InvalidStringLength,  // a 32-byte value with another number of digits
    InvalidCharacter,     // a 32-byte value with a character that is no digit
  };
  static HexError odd_length();
  static HexError invalid_digit(size_t position);
  static HexError odd_number_of_digits();
  static HexError invalid_string_length();
  // `byte` is shown as the character it is in Latin-1.
  static HexError invalid_character(uint8_t byte, size_t position);
  Kind kind() const noexcept { return kind_; }

 private:
  HexError(Kind kind, std::initializer_list<std::string_view> values);
  Kind kind_;
};

// Lower-case hex digits of `bytes`, high nibble first, no prefix.
std::string hex_encode(std::span<const uint8_t> bytes);

// The bytes of `text`: pairs of hex digits of either case, no prefix, no other characters.
std::vector<uint8_t> hex_decode(std::string_view text);

// The 32 bytes of `text`: an even number of characters, an optional "0x" or "0X" prefix, then
// exactly 64 digits of either case, high nibble first, in text order. A bad digit is reported
// with its index counted after the prefix.
std::array<uint8_t, 32> parse_hex32(std::string_view text);

}  // namespace platform::bitcoin
