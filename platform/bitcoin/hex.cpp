/*
 * Encodes bytes as lower-case hex and decodes hex in two ways: hex_decode takes any even length
 * and no prefix, while parse_hex32 wants exactly 32 bytes and allows "0x". Each has its own error
 * kinds, whose texts come from one table.
 */
#include "platform/bitcoin/hex.hpp"

#include "platform/codec/hex_digit.hpp"
#include "platform/codec/quote.hpp"
#include "platform/error/texts.hpp"

namespace platform::bitcoin {
namespace {

using platform::codec::hex_digit_value;

using Kind = HexError::Kind;

// Each {} is filled, in order, by the values given to the constructor.
constexpr platform::TextTable<Kind, 5> kHexTexts({
    {Kind::OddLength, "odd number of hex digits"},
    {Kind::InvalidDigit, "invalid hex digit at position {}"},
    {Kind::OddNumberOfDigits, "odd number of digits"},
    {Kind::InvalidStringLength, "invalid string length"},
    {Kind::InvalidCharacter, "invalid character {} at position {}"},
});

}  // namespace

// The views in values may point to temporary strings made in the factory functions, so the message
// has to be formatted during construction.
HexError::HexError(Kind kind, std::initializer_list<std::string_view> values)
    : Error(kHexTexts.format(kind, values)), kind_(kind) {}

HexError HexError::odd_length() { return {Kind::OddLength, {}}; }
HexError HexError::invalid_digit(size_t position) {
  return {Kind::InvalidDigit, {std::to_string(position)}};
}
HexError HexError::odd_number_of_digits() { return {Kind::OddNumberOfDigits, {}}; }
HexError HexError::invalid_string_length() { return {Kind::InvalidStringLength, {}}; }
HexError HexError::invalid_character(uint8_t byte, size_t position) {
  return {Kind::InvalidCharacter, {platform::codec::quoted_char(byte), std::to_string(position)}};
}

std::string hex_encode(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::vector<uint8_t> hex_decode(std::string_view text) {
  // An even length guarantees that text[i + 1] exists in the loop.
  if (text.size() % 2 != 0) throw HexError::odd_length();
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_digit_value(text[i]);
    // The high digit is tested before the low one is read, so the error names the leftmost bad
    // character.
    if (hi < 0) throw HexError::invalid_digit(i);
    int lo = hex_digit_value(text[i + 1]);
    if (lo < 0) throw HexError::invalid_digit(i + 1);
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::array<uint8_t, 32> parse_hex32(std::string_view text) {
  // Removing a two-character prefix keeps the parity, so this test gives the same answer before or
  // after it. An odd count has its own error, ahead of the general length error.
  if (text.size() % 2 != 0) throw HexError::odd_number_of_digits();
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  if (text.size() != 64) throw HexError::invalid_string_length();
  std::array<uint8_t, 32> out;
  for (size_t i = 0; i < 64; ++i) {
    const int d = hex_digit_value(text[i]);
    // The position is counted after the prefix: in "0xg..." the 'g' is at 0.
    if (d < 0) throw HexError::invalid_character(static_cast<uint8_t>(text[i]), i);
    if (i % 2 == 0) {
      // The even digit assigns and so initialises the byte; the odd digit is then merged in. For
      // "a5" the byte is first 0xa0, then 0xa5.
      out[i / 2] = static_cast<uint8_t>(d << 4);
    } else {
      out[i / 2] |= static_cast<uint8_t>(d);
    }
  }
  return out;
}

}  // namespace platform::bitcoin
