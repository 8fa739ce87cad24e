// The value of one hex digit, for every reader of hex text (byte strings, JSON escapes, URL
// percent-escapes and IPv6 pieces).
#pragma once

namespace platform::codec {

// The value of one hex digit of either case, or -1 when `c` is not a hex digit.
constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace platform::codec
