/*
 * Builds the parser's declaration of the subcommands and reads parsed values back into a Command,
 * both from the field lists of the command structs. For declaring, each alternative's fields() is
 * visited by a Declarer, which turns a field's C++ type into presence and reader. For reading, the
 * alternative with the matching name is visited by a Filler, which takes the values by the same
 * ids. Declarer and Filler branch on the field type in the same way, so a new kind of field needs
 * a branch in both.
 */
#include "cli/command.hpp"

#include "cli/json_parser.hpp"

#include <algorithm>
#include <charconv>
#include <type_traits>

namespace halvern_app_cli_lib {
namespace {

using platform::args::Arg;
using platform::args::Reader;
using platform::args::Takes;
using platform::args::ValueError;

// Besides the test, `type` gives the inner type, for which the reader is chosen and as which the
// value is taken.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using type = T;
};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
  using type = T;
};

// The width of T sets the range: with std::uint16_t 65535 reads and 70000 is "too large". A minus
// sign is an invalid digit, as from_chars takes none for unsigned types.
template <class T>
Reader unsigned_reader() {
  return [](const std::string& text) -> std::any {
    if (text.empty()) throw ValueError("cannot parse integer from empty string");
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) throw ValueError("number too large to fit in target type");
    // The end check refuses a number with trailing text, such as "12x", of which from_chars would
    // accept the "12".
    if (ec != std::errc() || end != text.data() + text.size()) throw ValueError("invalid digit found in string");
    return value;
  };
}

// A reader through the type's own text parser; its error chain is the reason.
template <class T>
Reader text_parser() {
  return [](const std::string& text) -> std::any {
    try {
      return T::parse(text);
    } catch (const std::exception& e) {
      throw ValueError(platform::render_chain(e));
    }
  };
}

// Exact match: "True", "1" and an empty word are refused.
Reader bool_reader() {
  return [](const std::string& text) -> std::any {
    if (text == "true") return true;
    if (text == "false") return false;
    throw ValueError("provided string was not `true` or `false`");
  };
}

// The order of the branches matters: std::is_unsigned_v<bool> is true, so bool must be caught
// before the number branch. A type not named here needs a static parse() that takes text.
template <class T>
Reader reader_for() {
  namespace htx = ht::transaction;
  if constexpr (std::is_same_v<T, std::string>) {
    // An empty Reader: string fields get no check at this stage, and Filler takes them as
    // std::string.
    return {};
  } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, Defaulted>) {
    return bool_reader();
  } else if constexpr (std::is_unsigned_v<T>) {
    return unsigned_reader<T>();
  } else if constexpr (std::is_same_v<T, ht::wallet::TransferDests> || std::is_same_v<T, htx::Transaction> ||
                       std::is_same_v<T, htx::Authorized<htx::Transaction>>) {
    return json_parser<T>();
  } else {
    return text_parser<T>();
  }
}

std::string upper(std::string_view id) {
  std::string out(id);
  // The unsigned char parameter matters, as std::toupper is undefined for negative char values.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

std::string kebab(std::string_view id) {
  std::string out(id);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Declares one argument per field.
struct Declarer {
  // Refers to the args of the command being declared. Positional arguments are matched in the
  // order they are appended here, which is the field order.
  std::vector<Arg>& args;
  template <class F>
  void operator()(const F&, const FieldSpec& spec) {
    Arg arg{.id = std::string(spec.id), .value_name = upper(spec.id), .help = std::string(spec.help)};
    // Without a long name the argument is positional. The id "fee_sats" gives "--fee-sats".
    if (spec.option) arg.long_name = kebab(spec.id);
    if constexpr (IsOptional<F>::value) {
      arg.read = reader_for<typename IsOptional<F>::type>();
    } else if constexpr (IsVector<F>::value) {
      arg.takes = Takes::Many;
      arg.read = reader_for<typename IsVector<F>::type>();
    } else if constexpr (std::is_same_v<F, Defaulted>) {
      // With this default Filler finds a bool even when the word is absent. The reader is that of
      // bool, since Filler takes a bool and not a Defaulted.
      arg.default_text = "false";
      arg.read = reader_for<bool>();
    } else {
      arg.required = true;
      arg.read = reader_for<F>();
    }
    args.push_back(std::move(arg));
  }
};

// Being [[noreturn]], it lets the callers dereference their optional right after the test.
[[noreturn]] void missing(std::string_view id) {
  throw ReadError("the following required argument was not provided: " + std::string(id));
}

// Fills each field from the values stored under its id; `only_present` leaves the fields whose
// arguments did not stand on the command line as they are.
struct Filler {
  platform::args::Matches& matches;
  bool only_present = false;
  template <class F>
  void operator()(F& field, const FieldSpec& spec) {
    // Without this skip an update would reset absent optional fields to nullopt and throw for
    // absent required ones.
    if (only_present && matches.occurrences(spec.id) == 0) return;
    if constexpr (IsOptional<F>::value) {
      field = matches.take<typename IsOptional<F>::type>(spec.id);
    } else if constexpr (IsVector<F>::value) {
      field = matches.take_all<typename IsVector<F>::type>(spec.id);
    } else if constexpr (std::is_same_v<F, Defaulted>) {
      auto value = matches.take<bool>(spec.id);
      if (!value) missing(spec.id);
      field.value = *value;
    } else {
      auto value = matches.take<F>(spec.id);
      if (!value) missing(spec.id);
      field = std::move(*value);
    }
  }
};

// The prototype supplies only the field types, as Declarer ignores the values. Each command struct
// must therefore be default-constructible.
template <class Variant>
platform::args::Command declare_one() {
  platform::args::Command sub{.name = std::string(Variant::kName), .about = std::string(Variant::kAbout)};
  Variant prototype{};
  Variant::fields(prototype, Declarer{sub.args});
  return sub;
}

// Walks the alternatives of Command by recursion at compile time. The first one with the given
// name is filled and returned; past the last one the result is nullopt.
template <std::size_t I = 0>
std::optional<Command> read_named(std::string_view name, platform::args::Matches& matches) {
  if constexpr (I == std::variant_size_v<Command>) {
    return std::nullopt;
  } else {
    using Variant = std::variant_alternative_t<I, Command>;
    if (name != Variant::kName) return read_named<I + 1>(name, matches);
    Variant out{};
    Variant::fields(out, Filler{matches});
    return Command(std::move(out));
  }
}

}  // namespace

// Expands over the alternatives of Command, so a struct listed there is declared without further
// registration.
std::vector<platform::args::Command> subcommands() {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::vector<platform::args::Command>{declare_one<std::variant_alternative_t<I, Command>>()...};
  }(std::make_index_sequence<std::variant_size_v<Command>>());
}

Command read_command(platform::args::Matches& matches) {
  const std::string* name = matches.subcommand_name();
  if (name == nullptr) throw ReadError("a subcommand is required but one was not provided");
  // The outer matches hold the top-level options; the fields are read from the subcommand's own
  // matches.
  auto command = read_named(*name, *matches.subcommand());
  if (!command) throw ReadError("the subcommand '" + *name + "' wasn't recognized");
  return std::move(*command);
}

void update_command(Command& command, platform::args::Matches& matches) {
  const std::string* name = matches.subcommand_name();
  if (name == nullptr) return;
  const bool same = std::visit([&](const auto& current) { return current.kName == *name; }, command);
  if (!same) {
    // The new command is read completely before the assignment, so a ReadError here leaves the old
    // one untouched.
    command = read_command(matches);
    return;
  }
  // Fields are written in place one after another, so a throw part way keeps those already
  // updated.
  std::visit([&](auto& current) { current.fields(current, Filler{*matches.subcommand(), true}); }, command);
}

bool is_subcommand(std::string_view name) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((std::variant_alternative_t<I, Command>::kName == name) || ...);
  }(std::make_index_sequence<std::variant_size_v<Command>>());
}

}  // namespace halvern_app_cli_lib
