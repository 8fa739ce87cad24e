/*
 * Builds every text from the command table and keeps no state of its own. `help_text` turns
 * arguments and subcommands into `Row`s, measures the widest name and has `append_section` lay the
 * rows out in the short or long form. Help and errors share the line made by `usage`, which in
 * turn names required options through `display`, as messages do. A `CommandPath` holds plain
 * pointers into the caller's `Command`, so the table must outlive the path and its subcommand
 * lists must not change meanwhile.
 */
#include "platform/args/render.hpp"

#include <algorithm>

namespace platform::args {
namespace {

constexpr std::string_view kHelpCommandAbout = "Print this message or the help of the given subcommand(s)";

// Whether the long help shows more than the short one.
bool has_long_content(const Command& command) {
  // Only help texts of possible values count, since help, default and value names already stand in
  // the short form.
  return std::any_of(command.args.begin(), command.args.end(), [](const Arg& arg) {
    return std::any_of(arg.possible_values.begin(), arg.possible_values.end(),
                       [](const PossibleValue& v) { return !v.help.empty(); });
  });
}

// The name column of an option or positional in help: "  -d, --datadir <DATADIR>".
std::string name_column(const Arg& arg) {
  if (arg.positional()) return "  " + display(arg);
  // Six blanks are as wide as "  -d, ", so long names line up whether or not there is a short one.
  std::string out = arg.short_name != 0 ? std::string("  -") + arg.short_name + (arg.long_name.empty() ? "" : ", ")
                                        : std::string("      ");
  if (!arg.long_name.empty()) out += "--" + arg.long_name;
  if (arg.takes != Takes::Flag) out += " <" + arg.value_name + ">";
  return out;
}

// A form uses either `text` or `long_lines`, so a row meant for both must fill both.
struct Row {
  std::string name;
  std::string text;         // the short form's text, notes included
  std::vector<std::string> long_lines;  // the long form's lines below the name
};

Row arg_row(const Arg& arg) {
  Row row{name_column(arg), arg.help, {}};
  if (arg.default_text) row.text += (row.text.empty() ? "" : " ") + ("[default: " + *arg.default_text + "]");
  if (!arg.possible_values.empty()) {
    std::string names;
    for (const auto& v : arg.possible_values) names += (names.empty() ? "" : ", ") + v.name;
    row.text += (row.text.empty() ? "" : " ") + ("[possible values: " + names + "]");
  }
  if (!arg.help.empty()) row.long_lines.push_back(arg.help);
  if (arg.default_text) {
    // An empty line is a separator between paragraphs, added only when something precedes it, so
    // that the block never starts with a blank line.
    if (!row.long_lines.empty()) row.long_lines.emplace_back();
    row.long_lines.push_back("[default: " + *arg.default_text + "]");
  }
  if (!arg.possible_values.empty()) {
    if (!row.long_lines.empty()) row.long_lines.emplace_back();
    row.long_lines.emplace_back("Possible values:");
    for (const auto& v : arg.possible_values) {
      row.long_lines.push_back("- " + v.name + (v.help.empty() ? "" : ": " + v.help));
    }
  }
  return row;
}

Row flag_row(std::string name, std::string text, std::string long_text) {
  return Row{std::move(name), text, {std::move(long_text)}};
}

void append_section(std::string& out, std::string_view title, const std::vector<Row>& rows, std::size_t width,
                    bool long_form) {
  // A section without rows leaves out its title too.
  if (rows.empty()) return;
  out += "\n";
  out += title;
  out += ":\n";
  bool first = true;
  for (const auto& row : rows) {
    if (long_form) {
      if (!first) out += "\n";
      out += row.name + "\n";
      for (const auto& line : row.long_lines) out += line.empty() ? "\n" : "          " + line + "\n";
    } else {
      out += row.name;
      // `width` must be at least the longest name of `rows`, or this unsigned subtraction would
      // wrap. With a width of 25, "  get" (5) is followed by 22 blanks.
      if (!row.text.empty()) out += std::string(width - row.name.size() + 2, ' ') + row.text;
      out += "\n";
    }
    first = false;
  }
}

}  // namespace

CommandPath resolve_path(const Command& command, const std::vector<std::string>& names) {
  // The top command is put in first, so the path is never empty and callers may use `back()`
  // unchecked.
  CommandPath path{&command};
  for (const auto& name : names) {
    const auto& subs = path.back()->subcommands;
    auto it = std::find_if(subs.begin(), subs.end(), [&](const Command& c) { return c.name == name; });
    if (it == subs.end()) break;
    path.push_back(&*it);
  }
  return path;
}

std::string display(const Arg& arg) {
  // Angle brackets are used even for an optional positional; the square ones belong to `usage`.
  if (arg.positional()) return "<" + arg.value_name + ">" + (arg.takes == Takes::Many ? "..." : "");
  std::string out = arg.long_name.empty() ? std::string("-") + arg.short_name : "--" + arg.long_name;
  if (arg.takes != Takes::Flag) out += " <" + arg.value_name + ">";
  return out;
}

std::string usage(const CommandPath& path, std::string_view bin_name) {
  std::string out = "Usage: ";
  out += bin_name;
  // Starts at 1 because `bin_name` stands for the top command, whose own `name` is not shown.
  for (std::size_t i = 1; i < path.size(); ++i) out += " " + path[i]->name;
  const Command& command = *path.back();
  // Looks at the table alone: `-h` and `-V` are not in it and do not bring in `[OPTIONS]`.
  const bool optional_options = std::any_of(command.args.begin(), command.args.end(),
                                            [](const Arg& a) { return !a.positional() && !a.required; });
  if (optional_options) out += " [OPTIONS]";
  // Required options come before the positionals whatever the table order: `pay` declares "dest"
  // first but shows "--fee <FEE> <DEST>".
  for (const auto& arg : command.args) {
    if (!arg.positional() && arg.required) out += " " + display(arg);
  }
  for (const auto& arg : command.args) {
    if (!arg.positional()) continue;
    const std::string name = arg.required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]";
    out += " " + name + (arg.takes == Takes::Many ? "..." : "");
  }
  if (!command.subcommands.empty()) out += command.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return out;
}

std::string help_text(const CommandPath& path, std::string_view bin_name, bool long_form) {
  const Command& command = *path.back();
  const bool long_content = has_long_content(command);
  // With nothing more to show, `--help` falls back to the short layout.
  long_form = long_form && long_content;

  std::vector<Row> commands;
  for (const auto& sub : command.subcommands) commands.push_back(Row{"  " + sub.name, sub.about, {}});
  if (!command.subcommands.empty()) commands.push_back(Row{"  help", std::string(kHelpCommandAbout), {}});

  std::vector<Row> positionals;
  std::vector<Row> options;
  for (const auto& arg : command.args) (arg.positional() ? positionals : options).push_back(arg_row(arg));
  options.push_back(long_content ? flag_row("  -h, --help", "Print help (see more with '--help')",
                                            "Print help (see a summary with '-h')")
                                 : flag_row("  -h, --help", "Print help", "Print help"));
  if (!command.version.empty()) options.push_back(flag_row("  -V, --version", "Print version", "Print version"));

  // One width over all three sections keeps their text columns aligned with each other.
  std::size_t width = 0;
  for (const auto* rows : {&commands, &positionals, &options}) {
    for (const auto& row : *rows) width = std::max(width, row.name.size());
  }

  std::string out;
  if (!command.about.empty()) out += command.about + "\n\n";
  out += usage(path, bin_name) + "\n";
  // Commands stay in the short form even in the long help: their rows have no `long_lines`, so the
  // long one would lose their descriptions.
  append_section(out, "Commands", commands, width, false);
  append_section(out, "Arguments", positionals, width, long_form);
  append_section(out, "Options", options, width, long_form);
  return out;
}

Outcome error_outcome(const CommandPath& path, std::string_view bin_name, std::string_view message) {
  std::string text = "error: ";
  text += message;
  text += "\n\n" + usage(path, bin_name) + "\n\nFor more information, try '--help'.\n";
  return Outcome{std::move(text), 2};
}

Outcome error(const Command& command, std::string_view bin_name, const std::vector<std::string>& path,
              std::string_view message) {
  // An unknown name in `path` is no failure: the usage shown is that of the last command found.
  return error_outcome(resolve_path(command, path), bin_name, message);
}

}  // namespace platform::args
