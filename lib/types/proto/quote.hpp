// Texts as the enforcer client's diagnostic forms show them.
#pragma once

#include <string>
#include <string_view>

namespace halvern::types::proto {

// `text` in double quotes, with backslash, double quote, tab, carriage return, line feed and
// NUL escaped and other control characters as \u{hex}; bytes that are not UTF-8 show as U+FFFD.
std::string quoted(std::string_view text);

}  // namespace halvern::types::proto
