// Texts and characters quoted for error and debug texts: the one quoting every diagnostic form
// uses, so a text reads the same in every message that shows it.
#pragma once

#include <string>
#include <string_view>

namespace platform::codec {

// `text` in double quotes, with backslash, double quote, tab, carriage return, line feed and
// NUL escaped and other control characters (and the soft hyphen) as \u{hex}; bytes that are not
// UTF-8 show as U+FFFD.
std::string quoted(std::string_view text);

// The character `c` in single quotes, escaped as `quoted` escapes it, but for a single quote
// that is escaped and a double quote that is not ('g', '\'', '"', '\u{1}').
std::string quoted_char(char32_t c);

}  // namespace platform::codec
