/*
 * Fills the placeholders of text patterns in one pass from left to right, copying values straight
 * to the output without scanning them again.
 */
#include "platform/error/texts.hpp"

#include "platform/error/error.hpp"

namespace platform {

void detail::kind_outside_table(std::size_t index) {
  fatal("error kind " + std::to_string(index) + " has no row in its text table");
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(pattern.size());
  const std::string_view* next = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Once the values are used up, "{}" fails this test and is copied as ordinary characters.
    if (next != values.end() && pattern.compare(i, 2, "{}") == 0) {
      out += *next++;
      ++i;
    } else if (i + 2 < pattern.size() && pattern[i] == '{' && pattern[i + 1] >= '0' &&
               pattern[i + 1] <= '9' && pattern[i + 2] == '}' &&
               static_cast<std::size_t>(pattern[i + 1] - '0') < values.size()) {
      // Picks by index and leaves `next` alone, so "{1}" uses up no value.
      out += values.begin()[pattern[i + 1] - '0'];
      i += 2;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace platform
