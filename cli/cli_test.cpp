/*
 * Checks how command lines are read, without a node: words go through Cli::parse, which gives
 * either an Outcome or a Cli holding a Command. refused() and parsed() unwrap the expected one and
 * make the test fail on the other. The tests cover error texts and status codes, help and version
 * output, the values read into commands, and updating an existing command. Expected texts are
 * compared literally, so rewording a message means changing it here too.
 */
#include "cli/cli.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/record/json.hpp"
#include "types/transaction.hpp"

namespace halvern_app_cli_lib {
namespace {

// Words that parse after all give status -1, which matches no status expected below, so the
// caller's check fails with "<parsed>" as the text.
platform::args::Outcome refused(std::vector<std::string> words) {
  auto parsed = Cli::parse("quorvel-node-cli", words);
  if (auto* outcome = std::get_if<platform::args::Outcome>(&parsed)) return *outcome;
  return {"<parsed>", -1};
}

// ADD_FAILURE records the refusal's text but does not stop; std::get then throws
// std::bad_variant_access, which ends the test.
Cli parsed(std::vector<std::string> words) {
  auto result = Cli::parse("quorvel-node-cli", words);
  if (auto* outcome = std::get_if<platform::args::Outcome>(&result)) ADD_FAILURE() << outcome->text;
  return std::get<Cli>(std::move(result));
}

// Without a newline find() gives npos and the whole text is returned.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

const std::string kAddress(20, '1');  // 20 zero bytes
const std::string kHash(64, 'a');

// A transaction with no inputs and outputs as its JSON writer writes it, with `extra` members.
std::string transaction_json(const std::string& extra = "") {
  nlohmann::ordered_json json;
  platform::record::write_json(json, halvern_types::transaction::Transaction{});
  std::string text = json.dump();
  // Inserts before the closing brace. The leading comma is valid JSON because the written object
  // already has members.
  if (!extra.empty()) text.insert(text.size() - 1, "," + extra);
  return text;
}

// Arrays nested `depth` deep; inside a transaction object they make one level more.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each refusal must have status 2. Only the first line is compared, which leaves the usage text
// after it free to change.
TEST(CliArguments, RefusedCommandLines) {
  struct Case {
    std::vector<std::string> words;
    std::string first_line;
  };
  // The numbers sit just past their types: 18446744073709551616 is 2^64, 4294967296 is 2^32, and
  // 70000 exceeds the 65535 of a 16-bit count. In "{} x" the stray character is the fourth, hence
  // column 4. The byte 0xc3 opens a two-byte UTF-8 sequence that 0x28 cannot continue. "--timeout"
  // after "balance" shows that top-level options must come before the subcommand.
  const std::vector<Case> cases = {
      {{"--timeout", "5"}, "error: a subcommand is required but one was not provided"},
      {{"xyz"}, "error: unrecognized subcommand 'xyz'"},
      {{"Balance"}, "error: unrecognized subcommand 'Balance'"},
      {{"bal"}, "error: unrecognized subcommand 'bal'"},
      {{"balance", "--timeout", "5"}, "error: unexpected argument '--timeout' found"},
      {{"--timeout"}, "error: a value is required for '--timeout <TIMEOUT>' but none was supplied"},
      {{"--timeout", "18446744073709551616", "balance"},
       "error: invalid value '18446744073709551616' for '--timeout <TIMEOUT>': number too large to fit in target type"},
      {{"-v", "-v", "balance"}, "error: the argument '--verbose' cannot be used multiple times"},
      {{"--rpc-url", "http://a/", "--rpc-url", "http://b/", "balance"},
       "error: the argument '--rpc-url <RPC_URL>' cannot be used multiple times"},
      {{"get-block-hash"}, "error: the following required arguments were not provided:"},
      {{"get-block-hash", "4294967296"},
       "error: invalid value '4294967296' for '<HEIGHT>': number too large to fit in target type"},
      {{"get-block-hash", "-1"}, "error: unexpected argument '-1' found"},
      {{"get-block", kHash, "maybe"},
       "error: invalid value 'maybe' for '<VERBOSE>': provided string was not `true` or `false`"},
      {{"game-buy", "70000"}, "error: invalid value '70000' for '<KEYS>': number too large to fit in target type"},
      {{"mine", "--fee-sats", "1", "--fee-sats", "2"},
       "error: the argument '--fee-sats <FEE_SATS>' cannot be used multiple times"},
      {{"create-transfer-many", "x", "--fee-sats", "1"},
       "error: invalid value 'x' for '<DESTS>': expected value at line 1 column 1"},
      {{"create-transfer-many", "{} x", "--fee-sats", "1"},
       "error: invalid value '{} x' for '<DESTS>': trailing characters at line 1 column 4"},
      {{"get-utxos", "\xc3\x28"}, "error: invalid UTF-8 was detected in one or more arguments"},
  };
  for (const auto& c : cases) {
    const auto outcome = refused(c.words);
    EXPECT_EQ(outcome.status, 2) << c.first_line;
    EXPECT_EQ(first_line(outcome.text), c.first_line);
  }

  // Values whose reasons come from their own readers: only the start is ours.
  const std::vector<std::pair<std::vector<std::string>, std::string>> prefixed = {
      {{"--rpc-url", "127.0.0.1:6088", "balance"}, "error: invalid value '127.0.0.1:6088' for '--rpc-url <RPC_URL>': "},
      {{"create-transfer-many", "{\"" + kAddress + "\":1,\"" + kAddress + "\":2}", "--fee-sats", "1"},
       "error: invalid value '{\"" + kAddress + "\":1,\"" + kAddress + "\":2}' for '<DESTS>': "},
      {{"sign-transaction", R"({"inputs":[5],"proof":{},"outputs":[]})"},
       "error: invalid value '{\"inputs\":[5],\"proof\":{},\"outputs\":[]}' for '<TRANSACTION>': inputs[0]"},
      {{"sign-transaction", transaction_json("\"x\":" + nested_arrays(127))}, "error: invalid value '"},
      {{"get-transaction", "xyz"}, "error: invalid value 'xyz' for '<TXID>': "},
  };
  // Among these, the map that names one address twice is refused instead of keeping one of the two
  // values.
  for (const auto& [words, start] : prefixed) {
    const auto outcome = refused(words);
    EXPECT_EQ(outcome.status, 2) << start;
    EXPECT_TRUE(outcome.text.starts_with(start)) << outcome.text;
  }
  // The prefix above does not reach the reason, so it is checked here. 127 nested arrays inside
  // the transaction object make 128 levels, which is over the limit; the accepted case further
  // down uses 126, making 127.
  EXPECT_NE(refused({"sign-transaction", transaction_json("\"x\":" + nested_arrays(127))}).text.find(
                "recursion limit exceeded"),
            std::string::npos);
}

// Help and version come back as an Outcome too, so refused() serves for them although their status
// is 0.
TEST(CliArguments, HelpVersionAndTheEmptyCommandLine) {
  const auto empty = refused({});
  // An empty command line shows help but counts as a usage error, unlike an explicit "--help".
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(first_line(empty.text), "Usage: quorvel-node-cli [OPTIONS] <COMMAND>");
  EXPECT_NE(empty.text.find("  balance "), std::string::npos);
  const auto version = refused({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.text, "quorvel-node-cli 0.1.2 (on Halvern 0.18.6)\n");
  const auto help = refused({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.text.find("[default: http://localhost:6088/]"), std::string::npos);
  // The text comes from the help string in the field list of GameBuy, which shows that it reaches
  // the parser's output.
  const auto sub = refused({"help", "game-buy"});
  EXPECT_EQ(sub.status, 0);
  EXPECT_NE(sub.text.find("Keys to buy, 1 to 1000"), std::string::npos);
}

TEST(CliArguments, GoodCommandLinesReadIntoCommands) {
  const Cli defaults = parsed({"balance"});
  EXPECT_EQ(defaults.rpc_url, "http://localhost:6088/");
  EXPECT_EQ(defaults.timeout, std::nullopt);
  EXPECT_FALSE(defaults.verbose);
  EXPECT_EQ(defaults.command, Command(Balance{}));

  // Scheme and host become lower-case, the default port 80 is dropped and the empty path becomes
  // "/". The value may be joined to its option with "=".
  const Cli options = parsed({"--rpc-url=HTTP://Example.COM:80", "--timeout", "0", "--verbose", "stop"});
  EXPECT_EQ(options.rpc_url, "http://example.com/");
  // 0 is kept as a value, distinct from the nullopt of an absent option.
  EXPECT_EQ(options.timeout, 0u);
  EXPECT_TRUE(options.verbose);

  const auto address = halvern_types::address::Address::parse(kAddress);
  const auto hash = halvern_types::hashes::BlockHash::parse(kHash);
  // The expected structs list their members in declaration order, whatever the order of the words:
  // "--fee-sats=7 --max-price-sats 9" gives GameBuy{0, 9, 7}. Several cases show what parsing
  // leaves unchecked: 5000 keys, and "not json" as a block.
  const std::vector<std::pair<std::vector<std::string>, Command>> cases = {
      {{"mine"}, Mine{}},
      {{"mine", "--fee-sats", "500"}, Mine{500}},
      {{"get-block", kHash}, GetBlock{hash, std::nullopt}},
      {{"get-block", kHash, "true"}, GetBlock{hash, true}},
      {{"get-block-hash", "4294967295"}, GetBlockHash{4294967295u}},
      {{"game-buy", "5000"}, GameBuy{5000, std::nullopt, std::nullopt}},
      {{"game-buy", "0", "--fee-sats=7", "--max-price-sats", "9"}, GameBuy{0, 9, 7}},
      {{"game-cashout", "0"}, GameCashout{0, std::nullopt, std::nullopt}},
      {{"get-utxos", kAddress, kAddress}, GetUtxos{{address, address}}},
      {{"get-stxos"}, GetStxos{}},
      {{"create-deposit", "--fee-sats", "1", kAddress, "--value-sats", "2"}, CreateDeposit{address, 2, 1}},
      {{"create-transfer-many", "{}", "--fee-sats", "1"}, CreateTransferMany{{}, 1}},
      {{"connect-block", "not json", std::string(64, '0')}, ConnectBlock{"not json", {}}},
      {{"sign-transaction", transaction_json()}, SignTransaction{{}, {false}}},
      {{"sign-transaction", transaction_json("\"x\":" + nested_arrays(126)), "true"}, SignTransaction{{}, {true}}},
      {{"set-seed-from-mnemonic", "-"}, SetSeedFromMnemonic{"-"}},
  };
  for (const auto& [words, command] : cases) {
    EXPECT_EQ(parsed(words).command, command) << words.front();
  }
  // An address given without a port reads with port 4088.
  const auto peer = std::get<ConnectPeer>(parsed({"connect-peer", "1.2.3.4"}).command);
  EXPECT_EQ(peer.addr.to_string(), "1.2.3.4:4088");
}

TEST(CliArguments, UpdatingACommand) {
  Command command = GameBuy{1, 2, 3};
  auto matches = platform::args::parse(Cli::declaration(), "x", {"game-buy", "4", "--fee-sats", "9"});
  update_command(command, std::get<platform::args::Matches>(matches));
  // The keys go from 1 to 4 and the fee from 3 to 9. The maximum price stays 2, as its option was
  // not among the words.
  EXPECT_EQ(command, Command(GameBuy{4, 2, 9}));
  auto other = platform::args::parse(Cli::declaration(), "x", {"stop"});
  // A different subcommand replaces the whole command, so nothing of GameBuy remains.
  update_command(command, std::get<platform::args::Matches>(other));
  EXPECT_EQ(command, Command(Stop{}));
  // Names are compared byte for byte, so a capital letter makes the name unknown.
  EXPECT_TRUE(is_subcommand("get-blockcount"));
  EXPECT_FALSE(is_subcommand("Get-blockcount"));
  // Fails when a command is added or removed, as a reminder to update the number where the headers
  // state it.
  EXPECT_EQ(subcommands().size(), 49u);
}

}  // namespace
}  // namespace halvern_app_cli_lib
