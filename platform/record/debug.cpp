/*
 * Builds 128-bit decimal text lowest digit first, then reverses it, sign included.
 */
#include "platform/record/debug.hpp"

#include <algorithm>
#include <cstdio>

namespace platform::record {

std::string wide_integer_text(codec::u128 magnitude, bool negative) {
  std::string digits;
  // Runs at least once, so zero yields "0".
  do {
    digits += static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) digits += '-';
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace platform::record
