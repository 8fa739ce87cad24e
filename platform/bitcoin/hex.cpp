#include "platform/bitcoin/hex.hpp"

namespace platform::bitcoin {

HexError HexError::odd_length() { return {Kind::OddLength, "odd number of hex digits"}; }
HexError HexError::invalid_digit(size_t position) {
  return {Kind::InvalidDigit, "invalid hex digit at position " + std::to_string(position)};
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

int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<uint8_t> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) throw HexError::odd_length();
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_digit_value(text[i]);
    if (hi < 0) throw HexError::invalid_digit(i);
    int lo = hex_digit_value(text[i + 1]);
    if (lo < 0) throw HexError::invalid_digit(i + 1);
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace platform::bitcoin
