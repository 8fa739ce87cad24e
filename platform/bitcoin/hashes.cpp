/*
 * Converts between 32-byte hashes in internal order and their reversed hex text, and builds the
 * errors for text that does not parse. The Hash256 template calls the two detail functions, so one
 * copy serves every hash kind.
 */
#include "platform/bitcoin/hashes.hpp"

#include "platform/bitcoin/hex.hpp"
#include "platform/codec/hex_digit.hpp"
#include "platform/error/texts.hpp"

namespace platform::bitcoin {
namespace {

// The tests compare these texts literally.
constexpr platform::TextTable<ParseHashError::Kind, 2> kHashesTexts({
    {ParseHashError::Kind::InvalidLength, "failed to parse hex"},
    {ParseHashError::Kind::InvalidDigit, "failed to parse hex digit"},
});

}  // namespace

ParseHashError::ParseHashError(Kind kind) : Error(kHashesTexts.format(kind)), kind_(kind) {}

ParseHashError ParseHashError::invalid_length() { return ParseHashError(Kind::InvalidLength); }
ParseHashError ParseHashError::invalid_digit() { return ParseHashError(Kind::InvalidDigit); }

namespace detail {

std::string reversed_hex(const std::array<uint8_t, 32>& bytes) {
  std::array<uint8_t, 32> reversed;
  for (size_t i = 0; i < 32; ++i) reversed[i] = bytes[31 - i];
  return hex_encode(reversed);
}

std::array<uint8_t, 32> parse_reversed_hex(std::string_view text) {
  // Checked first, so that the loop's indexing up to text[63] stays in range.
  if (text.size() != 64) throw ParseHashError::invalid_length();
  std::array<uint8_t, 32> out;
  for (size_t i = 0; i < 32; ++i) {
    int hi = codec::hex_digit_value(text[2 * i]);
    int lo = codec::hex_digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) throw ParseHashError::invalid_digit();
    // The first pair of digits lands in the last byte: for text starting "1f", out[31] becomes 1
    // << 4 | 15 = 0x1f.
    out[31 - i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace detail
}  // namespace platform::bitcoin
