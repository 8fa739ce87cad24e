// The texts a user sees of a command table: usage lines, help in its short and long forms, the
// version line and error reports.
#pragma once

#include "platform/args/args.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace platform::args {

// The commands from the top to the one a text is about (the top, then each chosen subcommand).
using CommandPath = std::vector<const Command*>;

// Resolves subcommand names below `command`; an unknown name ends the path where it stands.
CommandPath resolve_path(const Command& command, const std::vector<std::string>& names);

// How `arg` is named in messages: "--timeout <TIMEOUT>", "--verbose", "<HEIGHT>".
std::string display(const Arg& arg);

// "Usage: " and the usage line of the last command of `path`, without a line break.
std::string usage(const CommandPath& path, std::string_view bin_name);

// The help text of the last command of `path`, ending in a line break.
std::string help_text(const CommandPath& path, std::string_view bin_name, bool long_form);

// "error: {message}", a blank line, the usage, a blank line and the hint; status 2.
Outcome error_outcome(const CommandPath& path, std::string_view bin_name, std::string_view message);

// An error found after parsing (reading the values back into a program's record), rendered like
// the parser's own against the command at `path` (subcommand names below `command`).
Outcome error(const Command& command, std::string_view bin_name, const std::vector<std::string>& path,
              std::string_view message);

}  // namespace platform::args
