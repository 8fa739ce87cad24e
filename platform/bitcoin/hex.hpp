// Hex text of byte strings: the form in which consensus encodings travel as text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"

namespace platform::bitcoin {

// Failure of reading hex text.
class HexError : public platform::Error {
 public:
  enum class Kind {
    OddLength,     // "odd number of hex digits"
    InvalidDigit,  // "invalid hex digit at position N"
  };
  static HexError odd_length();
  static HexError invalid_digit(size_t position);
  Kind kind() const noexcept { return kind_; }

 private:
  HexError(Kind kind, std::string text) : Error(std::move(text)), kind_(kind) {}
  Kind kind_;
};

// Lower-case hex digits of `bytes`, high nibble first, no prefix.
std::string hex_encode(std::span<const uint8_t> bytes);

// The bytes of `text`: pairs of hex digits of either case, no prefix, no other characters.
std::vector<uint8_t> hex_decode(std::string_view text);

// The value of one hex digit of either case, or -1 when `c` is not a hex digit.
int hex_digit_value(char c) noexcept;

}  // namespace platform::bitcoin
