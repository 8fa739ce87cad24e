// Command-line parsing for the programs: one declarative table per program (`Command`) drives
// the matching of the words, the reading of every value, the help and version texts and every
// error text. Parsing never prints and never exits: it hands back either the matched values or
// the text to show with its exit status (0 for help and version on standard output, 2 for an
// error on standard error), so an interactive console can reuse it.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>
#include <vector>

namespace platform::args {

// Thrown by a value reader: the value's text is refused for `reason`.
class ValueError : public std::runtime_error {
 public:
  explicit ValueError(const std::string& reason) : std::runtime_error(reason) {}
};

// Turns one word of the command line into its typed value; throws `ValueError` when the text is
// refused. The text is already known to be valid UTF-8.
using Reader = std::function<std::any(const std::string& text)>;

// What an argument takes. `Many`: an option that may stand any number of times (one value each),
// or a positional list of one or more words.
enum class Takes { Flag, One, Many };

struct PossibleValue {
  std::string name{};
  std::string help{};  // shown in the long help only; may be empty
};

struct Arg {
  std::string id{};           // the key the value is stored under
  std::string long_name{};    // without the dashes; empty for a positional
  char short_name = 0;      // 0: none
  std::string value_name{};   // shown as <VALUE_NAME>; unused for flags
  Takes takes = Takes::One;
  bool required = false;
  std::optional<std::string> default_text{};  // read like a typed word when absent; shown in help
  std::vector<PossibleValue> possible_values{};  // when set, other texts are refused before reading
  std::string help{};
  Reader read{};  // null: the value is the text itself (std::string)

  bool positional() const { return long_name.empty() && short_name == 0; }
};

struct Command {
  std::string name{};
  std::string about{};
  std::string version{};  // non-empty: adds -V and --version (top level only)
  std::vector<Arg> args{};
  std::vector<Command> subcommands{};  // non-empty: adds a `help` subcommand
  bool subcommand_required = false;
  bool help_when_empty = false;  // no words at all: the help, as an error
};

// The values of one parsed command line (one level; the chosen subcommand has its own).
class Matches {
 public:
  // How often the argument `id` stood on the command line (0 when absent, defaults included).
  std::size_t occurrences(std::string_view id) const;
  bool flag(std::string_view id) const { return occurrences(id) > 0; }

  // Moves out the value of `id` (the read default when absent and one is declared), or nothing.
  // Taking it under another type than its reader made is a programming fault (`fatal`).
  template <class T>
  std::optional<T> take(std::string_view id) {
    auto* values = find_values(id);
    if (values == nullptr || values->empty()) return std::nullopt;
    return std::move(cast<T>(values->front(), id));
  }
  // Moves out every value of `id`, in command-line order.
  template <class T>
  std::vector<T> take_all(std::string_view id) {
    std::vector<T> out;
    if (auto* values = find_values(id)) {
      for (auto& v : *values) out.push_back(std::move(cast<T>(v, id)));
    }
    return out;
  }

  // The chosen subcommand's name and values; null when none was given.
  const std::string* subcommand_name() const { return sub_ ? &sub_name_ : nullptr; }
  Matches* subcommand() { return sub_.get(); }

  // Building (by the parser, and by tests of readers).
  void add(const std::string& id, std::size_t occurrences, std::vector<std::any> values);
  void set_subcommand(std::string name, Matches matches);

 private:
  struct Entry {
    std::size_t occurrences = 0;
    std::vector<std::any> values;
  };
  std::vector<std::any>* find_values(std::string_view id);
  template <class T>
  static T& cast(std::any& value, std::string_view id) {
    if (auto* typed = std::any_cast<T>(&value)) return *typed;
    wrong_type(id);
  }
  [[noreturn]] static void wrong_type(std::string_view id);

  std::map<std::string, Entry, std::less<>> entries_;
  std::string sub_name_;
  std::shared_ptr<Matches> sub_;
};

// What parsing ended with instead of values: the text to show (ending in a line break) and the
// exit status; status 0 goes to standard output, anything else to standard error.
struct Outcome {
  std::string text;
  int status = 2;
  bool to_stdout() const { return status == 0; }
};

// Parses `words` (the arguments after the program name) against `command`. `bin_name` is the
// program name shown in usage texts.
std::variant<Matches, Outcome> parse(const Command& command, std::string_view bin_name,
                                     const std::vector<std::string>& words);

// The program name to show for the process's first argument: its file name.
std::string bin_name_of(std::string_view argv0);

}  // namespace platform::args
