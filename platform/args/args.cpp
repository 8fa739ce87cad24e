// The only file that sees CLI11: it splits the words and matches them to options, positionals
// and subcommands. Everything a user reads, and every check of counts and values, is ours.
#include "platform/args/args.hpp"

#include "platform/args/render.hpp"
#include "platform/error/error.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace platform::args {

// Stores the result for one argument, replacing an earlier entry of the same id. The count is kept
// apart from the values because a default supplies a value while the count stays 0.
void Matches::add(const std::string& id, std::size_t occurrences, std::vector<std::any> values) {
  entries_[id] = Entry{occurrences, std::move(values)};
}

// The nested matches sit behind a pointer, since an object cannot contain its own type by value;
// copies of the parent therefore share them.
void Matches::set_subcommand(std::string name, Matches matches) {
  sub_name_ = std::move(name);
  sub_ = std::make_shared<Matches>(std::move(matches));
}

// An id that was never added gives 0, the same as an argument that was declared but not given.
std::size_t Matches::occurrences(std::string_view id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? 0 : it->second.occurrences;
}

// Null means that the id was never added; an argument without values gives a pointer to an empty
// vector. The pointer leads into the stored entry, so changes through it stay.
std::vector<std::any>* Matches::find_values(std::string_view id) {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second.values;
}

void Matches::wrong_type(std::string_view id) {
  platform::fatal("the argument " + std::string(id) + " was read as another type than it was declared with");
}

// Keeps what follows the last slash: "/usr/bin/tool" gives "tool", and a name without a slash
// comes back whole.
std::string bin_name_of(std::string_view argv0) {
  const auto slash = argv0.find_last_of('/');
  return std::string(slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1));
}

namespace {

constexpr std::string_view kHelpCommand = "help";

// One command of the table with the CLI11 objects made for it.
struct Level {
  const Command* command = nullptr;
  CLI::App* app = nullptr;
  std::vector<CLI::Option*> options;  // one per `command->args`, same order
  CLI::Option* help_short = nullptr;
  CLI::Option* help_long = nullptr;
  // Both version flags stay null for a command without a version text.
  CLI::Option* version_short = nullptr;
  CLI::Option* version_long = nullptr;
  // Held by pointer so that a Level keeps its address while the vector grows.
  std::vector<std::unique_ptr<Level>> subs;  // one per `command->subcommands`
  // Null, like `help_names`, for a command without subcommands.
  CLI::App* help_app = nullptr;
  CLI::Option* help_names = nullptr;
};

// Builds the comma-separated form that CLI11 expects, such as "--output,-o", or just the one name
// that is set.
std::string option_names(const Arg& arg) {
  std::string names;
  if (!arg.long_name.empty()) names = "--" + arg.long_name;
  if (arg.short_name != 0) names += (names.empty() ? "-" : ",-") + std::string(1, arg.short_name);
  return names;
}

// Mirrors `command` and, by recursion, its subcommands in CLI11 objects. The level keeps plain
// pointers to both the command and the app, so these must outlive it.
void declare(Level& level, CLI::App& app, const Command& command) {
  level.command = &command;
  level.app = &app;
  // CLI11's built-in help flag is removed because it would clash with the flags declared below and
  // end parsing by an exception.
  app.set_help_flag();
  // Unmatched words are collected instead of raising an error; `parse` reports them later in its
  // own words.
  app.allow_extras();
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    const Arg& arg = command.args[i];
    CLI::Option* option = nullptr;
    if (arg.takes == Takes::Flag) {
      option = app.add_flag(option_names(arg));
    } else if (arg.positional()) {
      // A name without dashes makes the option positional in CLI11, and the index keeps several of
      // them distinct. An expected count of -1 accepts one or more words.
      option = app.add_option("positional" + std::to_string(i))->expected(arg.takes == Takes::Many ? -1 : 1);
    } else {
      option = app.add_option(option_names(arg))->expected(1);
    }
    // Counting repeats is ours: keep every occurrence.
    option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // `read_level` pairs options with arguments by index, so exactly one option is pushed per
    // argument.
    level.options.push_back(option);
  }
  // The two spellings are separate flags because `parse` passes on to the help text whether the
  // long one was used.
  level.help_short = app.add_flag("-h")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  level.help_long = app.add_flag("--help")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  if (!command.version.empty()) {
    level.version_short = app.add_flag("-V")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    level.version_long = app.add_flag("--version")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  }
  if (command.subcommands.empty()) return;
  // At most one subcommand may be chosen. None is accepted here too, since `parse` reports a
  // missing one itself.
  app.require_subcommand(0, 1);
  for (const auto& sub : command.subcommands) {
    level.subs.push_back(std::make_unique<Level>());
    declare(*level.subs.back(), *app.add_subcommand(sub.name), sub);
  }
  // Each command with subcommands also gets a help subcommand that gathers the names after it;
  // `parse` resolves them against the command table.
  level.help_app = app.add_subcommand(std::string(kHelpCommand));
  level.help_app->set_help_flag();
  level.help_app->allow_extras();
  level.help_names = level.help_app->add_option("names")->expected(-1);
}

// The chosen commands, from the top down.
std::vector<const Level*> chosen_levels(const Level& top) {
  std::vector<const Level*> levels{&top};
  for (;;) {
    const Level& current = *levels.back();
    // After parsing this lists the subcommands found on the command line, at most one because of
    // the limit set in `declare`, so looking at the front is enough.
    const auto chosen = current.app->get_subcommands();
    if (chosen.empty()) return levels;
    const auto it = std::find_if(current.subs.begin(), current.subs.end(),
                                 [&](const auto& sub) { return sub->app == chosen.front(); });
    if (it == current.subs.end()) return levels;  // the help subcommand
    levels.push_back(it->get());
  }
}

// `depth` is inclusive: 0 gives the top command alone, 1 adds the subcommand chosen below it.
CommandPath path_of(const std::vector<const Level*>& levels, std::size_t depth) {
  CommandPath path;
  for (std::size_t i = 0; i <= depth && i < levels.size(); ++i) path.push_back(levels[i]->command);
  return path;
}

// Decodes each character by its lead byte, which gives the number `n` of continuation bytes and
// the first bits of the code point. For C3 A9, `n` is 1 and `cp` starts as 3; the next byte adds
// 0x29, so (3 << 6) | 0x29 = 0xE9. An empty string is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // `kMin[n]` is the smallest code point that needs `n` continuation bytes. C0 80 decodes to 0,
    // which is below 0x80, and is refused as overlong.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// The word as an option name: "--name" from "--name=value", "-x" from "-xyz"; empty otherwise.
std::string option_word(std::string_view word) {
  // The size test leaves out the bare "--" mark. Without an "=", `find` returns npos and the whole
  // word is kept.
  if (word.size() > 2 && word.starts_with("--")) return std::string(word.substr(0, word.find('=')));
  if (word.size() > 1 && word[0] == '-' && word[1] != '-') return std::string(word.substr(0, 2));
  return {};
}

const Arg* find_option(const Command& command, std::string_view name) {
  for (const auto& arg : command.args) {
    if (arg.positional()) continue;
    if ((!arg.long_name.empty() && name == "--" + arg.long_name) ||
        (arg.short_name != 0 && name == std::string("-") + arg.short_name)) {
      return &arg;
    }
  }
  return nullptr;
}

// CLI11 stopped on a word: a value option at the very end lacks its value; a flag given a value.
std::string matching_failure(const std::vector<const Level*>& levels, const std::vector<std::string>& words,
                             std::size_t& depth) {
  // Searches from the last word backwards and, for each word, from the deepest chosen command up.
  // The first declared option found decides the message, and `depth` is set to its command so that
  // the error is shown for the command that owns the option.
  for (std::size_t i = words.size(); i-- > 0;) {
    const std::string name = option_word(words[i]);
    if (name.empty()) continue;
    for (std::size_t d = levels.size(); d-- > 0;) {
      const Arg* arg = find_option(*levels[d]->command, name);
      if (arg == nullptr) continue;
      depth = d;
      if (arg->takes == Takes::Flag) {
        const auto eq = words[i].find('=');
        const std::string value = eq == std::string::npos ? words[i].substr(2) : words[i].substr(eq + 1);
        return "unexpected value '" + value + "' for '" + display(*arg) + "' found; no more were expected";
      }
      return "a value is required for '" + display(*arg) + "' but none was supplied";
    }
  }
  // No word names a declared option, so the last word is blamed at the deepest command.
  depth = levels.size() - 1;
  return "unexpected argument '" + (words.empty() ? std::string() : words.back()) + "' found";
}

struct Failure {
  std::string message;
};

// Checks the counts of one level's arguments and reads their values into `matches`.
std::optional<Failure> read_level(const Level& level, const std::vector<std::string>& words, std::size_t dash_end,
                                  Matches& matches) {
  const Command& command = *level.command;
  // Missing arguments are gathered over the whole loop so that one message names them all; the
  // other failures return at once.
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    const Arg& arg = command.args[i];
    const std::vector<std::string> texts = level.options[i]->results();
    // A positional counts once however many words it took: three file names give 1, while an
    // option given three times gives 3.
    const std::size_t count = arg.positional() ? (texts.empty() ? 0 : 1) : texts.size();
    if (arg.takes != Takes::Many && !arg.positional() && count > 1) {
      return Failure{"the argument '" + display(arg) + "' cannot be used multiple times"};
    }
    if (arg.takes == Takes::Flag) {
      // A flag takes no value; CLI11 would read "--flag=text" as a truth value.
      const std::string with_value = "--" + arg.long_name + "=";
      // Looks at the words as typed, and only before the "--" mark, since after it the same text
      // is an ordinary positional.
      for (std::size_t w = 0; w < dash_end && !arg.long_name.empty(); ++w) {
        if (words[w].starts_with(with_value)) {
          return Failure{"unexpected value '" + words[w].substr(with_value.size()) + "' for '" + display(arg) +
                         "' found; no more were expected"};
        }
      }
      matches.add(arg.id, count, {});
      continue;
    }
    if (arg.positional()) {
      for (const auto& text : texts) {
        // A word that looks like an option is no value here, unless it stood after "--".
        const bool option_like = text.size() > 1 && text[0] == '-';
        // A lone "-" is too short to be option-like and so remains a value.
        if (option_like && std::find(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(dash_end), text) !=
                               words.begin() + static_cast<std::ptrdiff_t>(dash_end)) {
          return Failure{"unexpected argument '" + text + "' found"};
        }
      }
    }
    std::vector<std::any> values;
    for (const auto& text : texts) {
      // The text must equal one of the listed names exactly, and this is checked before the reader
      // sees it.
      if (!arg.possible_values.empty() &&
          std::none_of(arg.possible_values.begin(), arg.possible_values.end(),
                       [&](const PossibleValue& v) { return v.name == text; })) {
        std::string names;
        for (const auto& v : arg.possible_values) names += (names.empty() ? "" : ", ") + v.name;
        return Failure{"invalid value '" + text + "' for '" + display(arg) + "': possible values: " + names};
      }
      try {
        // Without a reader the value is stored as the `std::string` itself. Only a ValueError
        // becomes a message for the user; other exceptions pass through.
        values.push_back(arg.read ? arg.read(text) : std::any(text));
      } catch (const ValueError& e) {
        return Failure{"invalid value '" + text + "' for '" + display(arg) + "': " + e.what()};
      }
    }
    // The default goes through the same reader as a typed value. If it fails to read, the command
    // table is at fault and not the user, hence the fatal error instead of a Failure.
    if (texts.empty() && arg.default_text) {
      try {
        values.push_back(arg.read ? arg.read(*arg.default_text) : std::any(*arg.default_text));
      } catch (const ValueError& e) {
        platform::fatal("the default of " + arg.id + " does not read: " + e.what());
      }
    }
    if (texts.empty() && arg.required) missing.push_back(display(arg));
    matches.add(arg.id, count, std::move(values));
  }
  if (!missing.empty()) {
    std::string message = "the following required arguments were not provided:";
    for (const auto& m : missing) message += "\n  " + m;
    return Failure{std::move(message)};
  }
  return std::nullopt;
}

}  // namespace

// Turns the words into matches, or into an outcome holding a text to show. CLI11 only sorts the
// words; the checks then run in a fixed order: encoding, help and version, words CLI11 stopped on,
// unmatched words, and last the counts and values of each command. Help thus answers even when
// required arguments are missing.
std::variant<Matches, Outcome> parse(const Command& command, std::string_view bin_name,
                                     const std::vector<std::string>& words) {
  // Help shown for an empty command line carries 2, while help that was asked for carries 0 below.
  if (words.empty() && command.help_when_empty) return Outcome{help_text({&command}, bin_name, false), 2};

  // Everything after "--" is positional; before it, "--name=" carries an empty value, which
  // CLI11 would otherwise take from the next word.
  const auto dash_it = std::find(words.begin(), words.end(), "--");
  // Without a "--" this equals the number of words, so the whole line counts as standing before
  // the mark.
  const auto dash_end = static_cast<std::size_t>(dash_it - words.begin());
  std::vector<std::string> split;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto& w = words[i];
    // Only a word whose first "=" is its last character is split: "--name=" becomes "--name" and
    // an empty word, while "--a=b=" stays whole. Splitting shifts positions, so `dash_end` fits
    // `words` but not `split`.
    if (i < dash_end && w.size() > 3 && w.starts_with("--") && w.find('=') == w.size() - 1) {
      split.push_back(w.substr(0, w.size() - 1));
      split.emplace_back();
    } else {
      split.push_back(w);
    }
  }

  CLI::App app;
  Level top;
  declare(top, app, command);
  std::optional<std::string> matching_error;
  // CLI11's vector overload takes the arguments in reverse order, because it consumes them from
  // the back.
  std::vector<std::string> reversed(split.rbegin(), split.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError&) {
    // Only the fact that matching failed is recorded; the message is worked out later by
    // `matching_failure`.
    matching_error.emplace();
  }
  const auto levels = chosen_levels(top);
  const CommandPath full = path_of(levels, levels.size() - 1);

  // Comes before everything that repeats a word to the user, so the texts below contain valid
  // UTF-8 only.
  if (!std::all_of(words.begin(), words.end(), [](const std::string& w) { return valid_utf8(w); })) {
    return error_outcome(full, bin_name, "invalid UTF-8 was detected in one or more arguments");
  }

  // Goes from the top command down, so a help flag given to the outer command wins over one given
  // to its subcommand.
  for (std::size_t d = 0; d < levels.size(); ++d) {
    const Level& level = *levels[d];
    if (level.help_short->count() > 0 || level.help_long->count() > 0) {
      return Outcome{help_text(path_of(levels, d), bin_name, level.help_long->count() > 0), 0};
    }
    // The two version flags are declared together, so testing one pointer covers both.
    if (level.version_short != nullptr && (level.version_short->count() > 0 || level.version_long->count() > 0)) {
      return Outcome{level.command->name + " " + level.command->version + "\n", 0};
    }
    const auto chosen = level.app->get_subcommands();
    if (level.help_app != nullptr && !chosen.empty() && chosen.front() == level.help_app) {
      CommandPath path = path_of(levels, d);
      // Follows the names one step down the table at a time. An unknown name is reported for the
      // path reached so far, so in "help a b" a wrong "b" is reported for "a".
      for (const auto& name : level.help_names->results()) {
        const auto& subs = path.back()->subcommands;
        auto it = std::find_if(subs.begin(), subs.end(), [&](const Command& c) { return c.name == name; });
        if (it == subs.end()) return error_outcome(path, bin_name, "unrecognized subcommand '" + name + "'");
        path.push_back(&*it);
      }
      return Outcome{help_text(path, bin_name, false), 0};
    }
  }

  if (matching_error) {
    std::size_t depth = 0;
    const std::string message = matching_failure(levels, split, depth);
    return error_outcome(path_of(levels, depth), bin_name, message);
  }

  // The unmatched word that stood first on the command line is reported.
  std::optional<std::pair<std::size_t, std::size_t>> first_extra;  // (position, depth)
  // `remaining(false)` leaves out the words of subcommands, so `d` is the command at which the
  // word went unmatched.
  for (std::size_t d = 0; d < levels.size(); ++d) {
    for (const auto& word : levels[d]->app->remaining(false)) {
      // CLI11 keeps the "--" mark among the unmatched words when positionals remain.
      if (word == "--") continue;
      // A word not found in `split` gets the position past the end; the `std::min` below then
      // falls back to the last word.
      const auto at = static_cast<std::size_t>(std::find(split.begin(), split.end(), word) - split.begin());
      if (!first_extra || at < first_extra->first) first_extra.emplace(at, d);
    }
  }
  if (first_extra) {
    const std::size_t d = first_extra->second;
    const std::string& word = split[std::min(first_extra->first, split.size() - 1)];
    const bool as_command = !levels[d]->command->subcommands.empty() && !word.starts_with("-");
    return error_outcome(path_of(levels, d), bin_name,
                         as_command ? "unrecognized subcommand '" + word + "'"
                                    : "unexpected argument '" + word + "' found");
  }

  std::vector<Matches> per_level(levels.size());
  // Outer commands are checked first, so their errors hide those of their subcommands.
  for (std::size_t d = 0; d < levels.size(); ++d) {
    if (auto failure = read_level(*levels[d], words, dash_end, per_level[d])) {
      return error_outcome(path_of(levels, d), bin_name, failure->message);
    }
    // Only the deepest level can lack a subcommand, and its own arguments are reported before
    // that.
    if (d + 1 == levels.size() && levels[d]->command->subcommand_required) {
      return error_outcome(path_of(levels, d), bin_name, "a subcommand is required but one was not provided");
    }
  }
  // Folds from the deepest level up: for top, a and b, first b goes into a, then a into top. The
  // other way round, a would be moved away before it held b.
  for (std::size_t d = levels.size() - 1; d > 0; --d) {
    per_level[d - 1].set_subcommand(levels[d]->command->name, std::move(per_level[d]));
  }
  // `front()` is a reference into the vector, so without the move the matches would be copied into
  // the result.
  return std::move(per_level.front());
}

}  // namespace platform::args
