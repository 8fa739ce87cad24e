/*
 * Runs small command tables through `parse` and compares the resulting texts, exit statuses and
 * typed values with literals. `client()` is a table built on subcommands and `node()` one of
 * options alone; both use readers defined here, which refuse a word by throwing `ValueError`.
 * Command lines meant to be refused, or to give help, go mostly through `outcome_of`, which
 * flattens the result variant into an `Outcome`; accepted ones are read from `Matches`. Many
 * expectations are whole texts, so a change of wording, order or column width in the rendering has
 * to be made here as well.
 */
#include "platform/args/args.hpp"

#include "platform/args/render.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>

namespace platform::args {
namespace {

// The value is stored in the `std::any` as exactly `T`, and `std::any_cast` converts nothing. An
// argument read with `unsigned_reader<std::uint32_t>` must therefore be taken as `std::uint32_t`,
// not as a wider type.
template <class T>
Reader unsigned_reader() {
  return [](const std::string& text) -> std::any {
    T value{};
    // `from_chars` skips no blanks and takes no plus sign, and for an unsigned type no minus sign
    // either, so "-1" fails at its first character instead of wrapping round.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Has to come before the general test, which an overflow would also satisfy. For
    // `std::uint32_t`, "4294967296" is one above the maximum of 4294967295 and gets this message,
    // not the one about digits.
    if (ec == std::errc::result_out_of_range) throw ValueError("number too large to fit in target type");
    // Success alone is not enough, since `from_chars` stops at the first character it cannot use:
    // "5x" gives 5 with `end` at the "x", and is refused because `end` is not the end of the text.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
      throw ValueError("invalid digit found in string");
    }
    return value;
  };
}

// Accepts the two exact spellings; "True" and "1" are refused. The stored type is `bool`, so the
// value is taken with `take<bool>`.
Reader bool_reader() {
  return [](const std::string& text) -> std::any {
    if (text == "true") return true;
    if (text == "false") return false;
    throw ValueError("value was not a boolean");
  };
}

// Covers what `required` does not: "--datadir=" does supply the option, only with an empty text,
// so the refusal has to come from the reader.
Reader non_empty() {
  return [](const std::string& text) -> std::any {
    if (text.empty()) throw ValueError("a value is required");
    return text;
  };
}

// A client-like program: three top-level options, then one subcommand.
Command client() {
  // The braces fill `Command` in declaration order: name, about, version, args, subcommands,
  // `subcommand_required`, `help_when_empty`. A field inserted between these would shift the
  // values in each table built this way.
  Command get{"get", "Get a thing", "", {}, {}, false, false};
  // Positionals are filled in table order, so "get 5 true" makes 5 the height and true the
  // verbosity. This "verbose" does not clash with the top-level flag of the same id, because each
  // level has its own `Matches`.
  get.args = {Arg{.id = "height", .value_name = "HEIGHT", .required = true, .read = unsigned_reader<std::uint32_t>()},
              Arg{.id = "verbose", .value_name = "VERBOSE", .read = bool_reader()}};
  Command list{"list", "List things", "", {}, {}, false, false};
  // Without `required`, "list" alone is accepted and yields an empty list; without `read`, the
  // values stay `std::string`.
  list.args = {Arg{.id = "addresses", .value_name = "ADDRESSES", .takes = Takes::Many}};
  Command pay{"pay", "Pay", "", {}, {}, false, false};
  // The positional is declared ahead of the required option on purpose for the usage test: missing
  // arguments are listed in table order, while the usage line puts required options first.
  pay.args = {Arg{.id = "dest", .value_name = "DEST", .required = true},
              Arg{.id = "fee", .long_name = "fee", .value_name = "FEE", .required = true,
                  .read = unsigned_reader<std::uint64_t>()},
              Arg{.id = "max", .long_name = "max", .value_name = "MAX", .read = unsigned_reader<std::uint64_t>()}};
  // The two closing `true` values require a subcommand and turn an empty command line into the
  // help. The subcommands are copied into the table, and their order here is their order in the
  // help.
  Command top{"prog", "", "1.0 (on lib 2.0)", {}, {get, list, pay}, true, true};
  top.args = {Arg{.id = "url", .long_name = "url", .value_name = "URL", .default_text = "http://localhost:1/",
                  .help = "Where to send"},
              Arg{.id = "timeout", .long_name = "timeout", .value_name = "TIMEOUT",
                  .help = "Time-out in seconds", .read = unsigned_reader<std::uint64_t>()},
              Arg{.id = "verbose", .long_name = "verbose", .short_name = 'v', .takes = Takes::Flag, .help = "Talk"}};
  return top;
}

// A node-like program: options only, short names, a repeatable one, possible values.
Command node() {
  Command top{"node", "", "0.2 (on lib 2.0)", {}, {}, false, false};
  // "mainnet" has a help text and "regtest" has none, which exercises both ways of listing a
  // possible value; the one non-empty text is also what makes the long help differ from the short.
  top.args = {
      Arg{.id = "add_peers", .long_name = "add-peer", .value_name = "ADD_PEERS", .takes = Takes::Many},
      Arg{.id = "DATADIR", .long_name = "datadir", .short_name = 'd', .value_name = "DATADIR", .required = true,
          .read = non_empty()},
      Arg{.id = "headless", .long_name = "headless", .takes = Takes::Flag, .help = "No window"},
      Arg{.id = "log_dir", .long_name = "log-dir", .value_name = "LOG_DIR"},
      Arg{.id = "network", .long_name = "network", .value_name = "NETWORK", .default_text = "mainnet",
          .possible_values = {{"mainnet", "The main one"}, {"regtest", ""}}, .help = "Set the network"},
  };
  return top;
}

// An accepted command line becomes status -1, which is neither 0 nor 2, so a case that should have
// been refused fails its status check with a readable text. The program name is "prog" here even
// for the `node()` table.
Outcome outcome_of(const Command& command, std::vector<std::string> words) {
  auto result = parse(command, "prog", words);
  if (auto* outcome = std::get_if<Outcome>(&result)) return *outcome;
  return Outcome{"<parsed>", -1};
}

// Without a line break `find` gives `npos`, and the whole text is returned.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(Args, RefusedCommandLinesGiveTheirErrorAndStatus) {
  struct Case {
    std::vector<std::string> words;
    std::string first_line;
  };
  // Subcommand names match in full and in the same case, and a top-level option is unknown once a
  // subcommand has been read. "-1" is a value right after `--timeout` but an unexpected argument
  // where a positional could stand. "--timeout 5" reaches the missing-subcommand error and not the
  // help, since there were words.
  const std::vector<Case> cases = {
      {{"--timeout", "5"}, "error: a subcommand is required but one was not provided"},
      {{"xyz"}, "error: unrecognized subcommand 'xyz'"},
      {{"Get", "1"}, "error: unrecognized subcommand 'Get'"},
      {{"ge", "1"}, "error: unrecognized subcommand 'ge'"},
      {{"get", "1", "--timeout", "5"}, "error: unexpected argument '--timeout' found"},
      {{"list", "--timeout", "5"}, "error: unexpected argument '--timeout' found"},
      {{"pay", "x", "--fee", "1", "--nope", "5"}, "error: unexpected argument '--nope' found"},
      {{"--timeout"}, "error: a value is required for '--timeout <TIMEOUT>' but none was supplied"},
      {{"pay", "a", "--fee"}, "error: a value is required for '--fee <FEE>' but none was supplied"},
      {{"-v", "-v", "get", "1"}, "error: the argument '--verbose' cannot be used multiple times"},
      {{"-vv", "get", "1"}, "error: the argument '--verbose' cannot be used multiple times"},
      {{"--timeout", "1", "--timeout=2", "get", "1"},
       "error: the argument '--timeout <TIMEOUT>' cannot be used multiple times"},
      {{"--timeout", "-1", "get", "1"}, "error: invalid value '-1' for '--timeout <TIMEOUT>': invalid digit found in string"},
      {{"get"}, "error: the following required arguments were not provided:"},
      {{"get", "4294967296"},
       "error: invalid value '4294967296' for '<HEIGHT>': number too large to fit in target type"},
      {{"get", "-1"}, "error: unexpected argument '-1' found"},
      {{"get", "1", "maybe"}, "error: invalid value 'maybe' for '<VERBOSE>': value was not a boolean"},
      {{"get", "1", "true", "extra"}, "error: unexpected argument 'extra' found"},
      {{"get", "\xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
      {{"--verbose=yes", "get", "1"}, "error: unexpected value 'yes' for '--verbose' found; no more were expected"},
      {{"help", "nope"}, "error: unrecognized subcommand 'nope'"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = outcome_of(client(), c.words);
    // The expected line is streamed to tell which case failed; the status is 2 for each of them.
    EXPECT_EQ(outcome.status, 2) << c.first_line;
    EXPECT_EQ(first_line(outcome.text), c.first_line);
  }
}

TEST(Args, ErrorsCarryTheUsageOfTheirCommand) {
  EXPECT_EQ(outcome_of(client(), {"get"}).text,
            "error: the following required arguments were not provided:\n  <HEIGHT>\n\n"
            "Usage: prog get <HEIGHT> [VERBOSE]\n\nFor more information, try '--help'.\n");
  // `[OPTIONS]` stands for the optional `--max`. The usage of `get` above has none, because both
  // its arguments are positionals.
  EXPECT_EQ(outcome_of(client(), {"pay"}).text,
            "error: the following required arguments were not provided:\n  <DEST>\n  --fee <FEE>\n\n"
            "Usage: prog pay [OPTIONS] --fee <FEE> <DEST>\n\nFor more information, try '--help'.\n");
}

TEST(Args, HelpAndVersionGoToStandardOutput) {
  // `help_when_empty` gives the help text itself, without an "error: " line, yet with status 2, so
  // it goes to standard error. It opens with the usage because this table's `about` is empty.
  const Outcome empty = outcome_of(client(), {});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(first_line(empty.text), "Usage: prog [OPTIONS] <COMMAND>");

  const Outcome version = outcome_of(client(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.text, "prog 1.0 (on lib 2.0)\n");
  EXPECT_EQ(outcome_of(client(), {"-V"}).text, "prog 1.0 (on lib 2.0)\n");

  // The widest name, "      --timeout <TIMEOUT>", has 25 characters, so the texts in both sections
  // start after 27. No possible value here has a help text, so `--help` gives the short layout.
  const Outcome top = outcome_of(client(), {"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_EQ(top.text,
            "Usage: prog [OPTIONS] <COMMAND>\n\n"
            "Commands:\n"
            "  get                      Get a thing\n"
            "  list                     List things\n"
            "  pay                      Pay\n"
            "  help                     Print this message or the help of the given subcommand(s)\n\n"
            "Options:\n"
            "      --url <URL>          Where to send [default: http://localhost:1/]\n"
            "      --timeout <TIMEOUT>  Time-out in seconds\n"
            "  -v, --verbose            Talk\n"
            "  -h, --help               Print help\n"
            "  -V, --version            Print version\n");

  const Outcome sub = outcome_of(client(), {"get", "--help"});
  EXPECT_EQ(sub.status, 0);
  EXPECT_EQ(sub.text.substr(0, sub.text.find("\n\nArguments")), "Get a thing\n\nUsage: prog get <HEIGHT> [VERBOSE]");
  EXPECT_EQ(outcome_of(client(), {"help", "get"}).text, outcome_of(client(), {"get", "-h"}).text);
  EXPECT_EQ(outcome_of(client(), {"help"}).text, outcome_of(client(), {"-h"}).text);
}

TEST(Args, MatchedValuesAreTypedAndInCommandLineOrder) {
  auto result = parse(client(), "prog", {"--timeout=7", "-v", "get", "5", "true"});
  // Bound by reference because `take` moves values out of the `Matches`; `std::get` throws if the
  // command line was refused.
  auto& top = std::get<Matches>(result);
  EXPECT_EQ(top.take<std::string>("url"), "http://localhost:1/");
  // A default can be taken like a typed value but counts as 0 occurrences, which is how a program
  // tells the two apart.
  EXPECT_EQ(top.occurrences("url"), 0u);
  EXPECT_EQ(top.take<std::uint64_t>("timeout"), 7u);
  EXPECT_TRUE(top.flag("verbose"));
  ASSERT_NE(top.subcommand_name(), nullptr);
  EXPECT_EQ(*top.subcommand_name(), "get");
  EXPECT_EQ(top.subcommand()->take<std::uint32_t>("height"), 5u);
  EXPECT_EQ(top.subcommand()->take<bool>("verbose"), true);

  // Options stand anywhere among the positionals, with the value after a blank or "=".
  for (const auto& words : std::vector<std::vector<std::string>>{{"pay", "--fee", "3", "a"}, {"pay", "a", "--fee=3"}}) {
    // The result is kept in a variable because `sub` points to a `Matches` that it owns.
    auto paid = parse(client(), "prog", words);
    auto* sub = std::get<Matches>(paid).subcommand();
    EXPECT_EQ(sub->take<std::string>("dest"), "a");
    EXPECT_EQ(sub->take<std::uint64_t>("fee"), 3u);
    EXPECT_EQ(sub->take<std::uint64_t>("max"), std::nullopt);
  }

  // Repeated words are kept, and nothing is sorted.
  auto listed = parse(client(), "prog", {"list", "b", "a", "b"});
  EXPECT_EQ(std::get<Matches>(listed).subcommand()->take_all<std::string>("addresses"),
            (std::vector<std::string>{"b", "a", "b"}));
  auto none = parse(client(), "prog", {"list"});
  EXPECT_TRUE(std::get<Matches>(none).subcommand()->take_all<std::string>("addresses").empty());
  // After "--" a word beginning with a dash is a value.
  auto dashed = parse(client(), "prog", {"get", "--", "-1"});
  // The refusal comes from the reader of `<HEIGHT>`, which shows that the word was matched to the
  // positional; without the "--" the same word is refused as an unexpected argument.
  EXPECT_EQ(first_line(std::get<Outcome>(dashed).text), "error: invalid value '-1' for '<HEIGHT>': invalid digit found in string");
}

TEST(Args, OptionsOnlyProgram) {
  auto parsed = parse(node(), "node", {"-d", "/x", "--add-peer", "a", "--add-peer=a", "--log-dir=", "--headless"});
  auto& m = std::get<Matches>(parsed);
  EXPECT_EQ(m.take_all<std::string>("add_peers"), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(m.take<std::string>("DATADIR"), "/x");
  // An empty text after "=" is a value, so this is an empty string and not `nullopt`.
  EXPECT_EQ(m.take<std::string>("log_dir"), "");
  EXPECT_EQ(m.take<std::string>("network"), "mainnet");
  EXPECT_TRUE(m.flag("headless"));

  // With `help_when_empty` off, no words at all lead to the missing-argument error. "Regtest"
  // shows that possible values are compared with their case, and "stray" that a table without
  // positionals takes no bare word.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{}, "error: the following required arguments were not provided:"},
      {{"--datadir="}, "error: invalid value '' for '--datadir <DATADIR>': a value is required"},
      {{"-d", "x", "--network", "Regtest"},
       "error: invalid value 'Regtest' for '--network <NETWORK>': possible values: mainnet, regtest"},
      {{"-d", "x", "--headless=yes"}, "error: unexpected value 'yes' for '--headless' found; no more were expected"},
      {{"-d", "x", "-d", "y"}, "error: the argument '--datadir <DATADIR>' cannot be used multiple times"},
      {{"-d", "x", "stray"}, "error: unexpected argument 'stray' found"},
      {{"-d", "x", "--nope"}, "error: unexpected argument '--nope' found"},
  };
  for (const auto& [words, line] : refused) {
    const Outcome outcome = outcome_of(node(), words);
    EXPECT_EQ(outcome.status, 2) << line;
    EXPECT_EQ(first_line(outcome.text), line);
  }
  EXPECT_EQ(outcome_of(node(), {}).text,
            "error: the following required arguments were not provided:\n  --datadir <DATADIR>\n\n"
            "Usage: prog [OPTIONS] --datadir <DATADIR>\n\nFor more information, try '--help'.\n");

  // The long help shows the possible values' help texts; the short one lists their names.
  const Outcome short_help = outcome_of(node(), {"-h"});
  const Outcome long_help = outcome_of(node(), {"--help"});
  EXPECT_EQ(short_help.status, 0);
  // Default and possible values follow the help text on one line in the short form.
  EXPECT_NE(short_help.text.find("Set the network [default: mainnet] [possible values: mainnet, regtest]"),
            std::string::npos);
  // In the long form each possible value has its own line, and one without a help text shows its
  // name with no colon.
  EXPECT_NE(long_help.text.find("          Possible values:\n          - mainnet: The main one\n          - regtest\n"),
            std::string::npos);
  EXPECT_NE(short_help.text.find("Print help (see more with '--help')"), std::string::npos);
}

}  // namespace
}  // namespace platform::args
