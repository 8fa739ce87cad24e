// Splitting a command line into words the way a POSIX shell does: blanks, tabs and line breaks
// separate words; single quotes keep everything up to the next single quote; double quotes keep
// everything but a backslash before one of $ ` " \ or a line break; elsewhere a backslash keeps
// the next character (a backslash-newline pair vanishes). No expansion of any kind is done.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel_node::gui::shell_words {

// The words of `line`; none for an unclosed quote or a trailing backslash.
std::optional<std::vector<std::string>> split(std::string_view line);

}  // namespace quorvel_node::gui::shell_words
