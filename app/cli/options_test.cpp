/*
 * Runs whole command lines through Cli::parse and checks either the resulting record or the exact
 * first line of the error with its status. `parsed` serves words that must be accepted and
 * `refusal` words that must not be; both go through `parse`, which fixes the program name. The
 * command table and the default data directory are built once per process, so the case without a
 * home directory runs in a child process. The password test sets an environment variable and
 * removes it again before it ends.
 */
#include "app/cli/options.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/bitcoin/hex.hpp"

namespace quorvel_node::cli {
namespace {

using platform::log::Level;

// Has to be a valid x-only key, or GoodValues would be refused. It is compared as text with
// hex_encode's output, so the case of its letters matters; the refusal cases cut or alter it.
constexpr std::string_view kKey = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

std::variant<Cli, platform::args::Outcome> parse(std::vector<std::string> words) {
  return Cli::parse("quorvel-node", words);
}

Cli parsed(std::vector<std::string> words) {
  auto result = parse(std::move(words));
  if (auto* outcome = std::get_if<platform::args::Outcome>(&result)) {
    // Records the failure without stopping, since gtest's fatal assertions cannot be used in a
    // function that returns a value. The caller goes on with a default Cli, so further mismatches
    // may follow from this one.
    ADD_FAILURE() << outcome->text;
    return Cli{};
  }
  return std::get<Cli>(std::move(result));
}

// The outcome's first line and its status; "parsed" when the words were accepted.
std::pair<std::string, int> refusal(std::vector<std::string> words) {
  auto result = parse(std::move(words));
  auto* outcome = std::get_if<platform::args::Outcome>(&result);
  if (outcome == nullptr) return {"parsed", 0};
  // Without a newline find gives npos, and substr then returns the whole text.
  return {outcome->text.substr(0, outcome->text.find('\n')), outcome->status};
}

// Needs HOME or XDG_CONFIG_HOME to hold an absolute path, because otherwise `--datadir` is
// required and an empty command line is refused. The password is not checked, as the environment
// may supply one.
TEST(Options, Defaults) {
  const Cli cli = parsed({});
  EXPECT_EQ(cli.datadir, default_data_dir());
  EXPECT_TRUE(cli.add_peers.empty());
  EXPECT_FALSE(cli.headless);
  EXPECT_FALSE(cli.log_dir);
  EXPECT_EQ(cli.log_level_file, Level::Warn);
  EXPECT_EQ(cli.log_level, Level::Debug);
  // The default text has no final slash; serializing the parsed URL adds the root path.
  EXPECT_EQ(platform::url::serialize(cli.mainchain_grpc_url), "http://localhost:50051/");
  EXPECT_FALSE(cli.mnemonic_seed_phrase_path);
  EXPECT_EQ(cli.net_addr.to_string(), "0.0.0.0:4088");
  EXPECT_TRUE(cli.own_addr.empty());
  EXPECT_EQ(cli.network, halvern_types::Network::Mainnet);
  EXPECT_FALSE(cli.network_magic);
  EXPECT_FALSE(cli.private_rpc_addr);
  EXPECT_EQ(cli.rpc_addr.to_string(), "127.0.0.1:6088");
  EXPECT_TRUE(cli.server_names.empty());
  EXPECT_FALSE(cli.wallet_dir);
  // This number comes from the game library's Config, so changing the start height there changes
  // this default too.
  EXPECT_EQ(cli.game_start_height, 984'960u);
  EXPECT_EQ(cli.game_anchor.to_string(), "0000000000000000019340956c9c00140207ee2ad5c683894a51bbe072bbbf33");
  EXPECT_EQ(cli.l1_rpc_url, "http://127.0.0.1:8332");
  EXPECT_FALSE(cli.l1_esplora_url || cli.l1_rpc_cookie || cli.producer_key || cli.game_fork_height ||
               cli.game_coin_deposits_height);
}

// Each value sits at an edge of what its reader accepts: a prefixed key, the largest 32-bit
// height, a height of 0, a level given as a number, a repeated peer and an IPv6 address.
TEST(Options, GoodValues) {
  const std::string key(kKey);
  const Cli a = parsed({"--producer-key", "0X" + key, "--network-magic", "0x0a0b0c0d", "--log-level", "5",
                        "--log-level-file", "Warn", "--log-dir", "", "--add-peer", "example", "--add-peer", "example",
                        "--network", "regtest", "--game-start-height", "4294967295", "-d", "/d", "-p", "[::1]:7",
                        "--own-addr", "1.2.3.4:5", "--server-name", "", "--headless", "--game-coin-deposits-height",
                        "0", "--mainchain-grpc-url", "HTTP://Example.com:80/"});
  EXPECT_EQ(platform::bitcoin::hex_encode(*a.producer_key), key);
  EXPECT_EQ(*a.network_magic, (NetworkMagic{0x0a, 0x0b, 0x0c, 0x0d}));
  // The digit 5 is the highest level number accepted and maps to Trace; `--log-level 6` is among
  // the refusals.
  EXPECT_EQ(a.log_level, Level::Trace);
  EXPECT_EQ(a.log_level_file, Level::Warn);
  // Compares against a present but empty path. An absent option would give std::nullopt, which is
  // not equal to it.
  EXPECT_EQ(a.log_dir, std::filesystem::path());
  // Fatal, because the next lines index both elements. Repeated peers are kept, not merged.
  ASSERT_EQ(a.add_peers.size(), 2u);
  EXPECT_EQ(a.add_peers[0], a.add_peers[1]);
  // A peer given without a port gets 4088.
  EXPECT_EQ(a.add_peers[0].to_string(), "example:4088");
  EXPECT_EQ(a.network, halvern_types::Network::Regtest);
  EXPECT_EQ(a.game_start_height, 4'294'967'295u);
  EXPECT_EQ(a.datadir, "/d");
  EXPECT_EQ(a.private_rpc_addr->to_string(), "[::1]:7");
  EXPECT_EQ(a.own_addr.size(), 1u);
  EXPECT_EQ(a.server_names, std::vector<std::string>{""});
  EXPECT_TRUE(a.headless);
  // A given 0 must stay distinct from an option left out, which would be std::nullopt.
  EXPECT_EQ(a.game_coin_deposits_height, 0u);
  // Parsing lowercases the scheme and host and drops port 80, the default for http.
  EXPECT_EQ(platform::url::serialize(a.mainchain_grpc_url), "http://example.com/");
  EXPECT_EQ(parsed({"--producer-key", key}).producer_key, a.producer_key);
}

TEST(Options, Refusals) {
  const std::string key(kKey);
  // Each entry pairs the words with the full first line expected. The cuts of the key pick
  // different checks: 62 digits decode to 31 bytes and fail on length, 63 fail as an odd count,
  // and a leading `g` fails at position 0. 64 times `f` is well-formed hex but too large for an x
  // coordinate on the curve.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--network", "Regtest"}, "error: invalid value 'Regtest' for '--network <NETWORK>': possible values: mainnet, regtest"},
      {{"--log-level", "6"},
       R"(error: invalid value '6' for '--log-level <LOG_LEVEL>': error parsing level: expected one of "error", "warn", "info", "debug", "trace", or a number 1-5)"},
      {{"--datadir", ""}, "error: invalid value '' for '--datadir <DATADIR>': the path must not be empty"},
      {{"--wallet-dir", ""}, "error: invalid value '' for '--wallet-dir <WALLET_DIR>': the path must not be empty"},
      {{"--rpc-addr", "127.0.0.1:1", "--rpc-addr", "127.0.0.1:2"},
       "error: the argument '--rpc-addr <RPC_ADDR>' cannot be used multiple times"},
      {{"--headless", "--headless"}, "error: the argument '--headless' cannot be used multiple times"},
      {{"--rpc-addr", "localhost:1"},
       "error: invalid value 'localhost:1' for '--rpc-addr <RPC_ADDR>': invalid socket address syntax"},
      {{"--game-start-height", "4294967296"},
       "error: invalid value '4294967296' for '--game-start-height <GAME_START_HEIGHT>': 4294967296 is not in "
       "0..=4294967295"},
      {{"--game-fork-height", "x1"},
       "error: invalid value 'x1' for '--game-fork-height <GAME_FORK_HEIGHT>': invalid digit found in string"},
      {{"--producer-key", key.substr(0, 62)},
       "error: invalid value '" + key.substr(0, 62) + "' for '--producer-key <PRODUCER_KEY>': an account key is 32 bytes"},
      {{"--producer-key", key.substr(0, 63)},
       "error: invalid value '" + key.substr(0, 63) + "' for '--producer-key <PRODUCER_KEY>': odd number of digits"},
      {{"--producer-key", "g" + key.substr(1)},
       "error: invalid value 'g" + key.substr(1) +
           "' for '--producer-key <PRODUCER_KEY>': invalid character 'g' at position 0"},
      {{"--producer-key", std::string(64, 'f')},
       "error: invalid value '" + std::string(64, 'f') + "' for '--producer-key <PRODUCER_KEY>': not a valid account key"},
      {{"--network-magic", "0a0b0c"},
       "error: invalid value '0a0b0c' for '--network-magic <NETWORK_MAGIC>': invalid string length"},
      {{"--mainchain-grpc-url", "127.0.0.1:50051"},
       "error: invalid value '127.0.0.1:50051' for '--mainchain-grpc-url <MAINCHAIN_GRPC_URL>': relative URL without a base"},
      {{"--game-anchor", "00"},
       "error: invalid value '00' for '--game-anchor <GAME_ANCHOR>': " +
           [] {
             // The expected reason is taken from BlockHash::parse itself, so this case checks that
             // the text is passed on unchanged without fixing its wording.
             try {
               platform::bitcoin::BlockHash::parse("00");
             } catch (const platform::Error& e) {
               return e.text();
             }
             return std::string();
           }()},
      {{"--add-peer", "example:x"}, "error: invalid value 'example:x' for '--add-peer <ADD_PEERS>': invalid port number"},
      {{"--rpc-addr"}, "error: a value is required for '--rpc-addr <RPC_ADDR>' but none was supplied"},
      {{"--bogus"}, "error: unexpected argument '--bogus' found"},
      {{"--datadir", "/d", "extra"}, "error: unexpected argument 'extra' found"},
      {{"--server-name", "\xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
  };
  for (const auto& [words, first_line] : cases) {
    // Status 2 is expected for every case; the first word is printed to tell which one failed.
    EXPECT_EQ(refusal(words), std::make_pair(first_line, 2)) << words.front();
  }
}

TEST(Options, HelpAndVersion) {
  const auto text = [](std::vector<std::string> words) {
    auto result = parse(std::move(words));
    // std::get throws if the words were accepted as a record, so the test fails instead of reading
    // a missing text.
    auto& outcome = std::get<platform::args::Outcome>(result);
    EXPECT_EQ(outcome.status, 0);
    return outcome.text;
  };
  EXPECT_EQ(text({"-V"}), "quorvel-node 0.2.2 (on Halvern 0.18.6)\n");
  EXPECT_EQ(text({"--version"}), "quorvel-node 0.2.2 (on Halvern 0.18.6)\n");

  const std::string long_help = text({"--help"});
  for (const auto& arg : command().args) {
    // Only the first 24 characters are searched for, so the check does not depend on how the rest
    // of a long help text is laid out.
    EXPECT_NE(long_help.find(arg.help.substr(0, 24)), std::string::npos) << arg.long_name;
  }
  for (const std::string shown : {"[default: WARN]", "[default: DEBUG]", "[default: 0.0.0.0:4088]",
                                  "[default: 127.0.0.1:6088]", "[default: mainnet]", "[default: 984960]",
                                  "[default: http://localhost:50051]", "eCash mainnet, where Quorvel is slot 88",
                                  "-d, --datadir <DATADIR>"}) {
    EXPECT_NE(long_help.find(shown), std::string::npos) << shown;
  }
  // The help follows the order of the fields.
  EXPECT_LT(long_help.find("--add-peer"), long_help.find("--datadir"));
  // The `<` is needed because `--log-level` is also the beginning of `--log-level-file`, and a
  // plain search would find that one first.
  EXPECT_LT(long_help.find("--log-level-file"), long_help.find("--log-level <"));
  EXPECT_LT(long_help.find("--game-fork-height"), long_help.find("--game-coin-deposits-height"));
  EXPECT_EQ(text({"-h"}).find("eCash mainnet, where Quorvel is slot 88"), std::string::npos);
}

TEST(Options, PasswordFromTheEnvironment) {
  setenv("L1_RPC_USERPASS", "u:p", 1);
  // Works after earlier tests have parsed, since Cli::parse reads this variable on every call.
  const Cli from_env = parsed({});
  EXPECT_EQ(from_env.l1_rpc_userpass, "u:p");
  EXPECT_TRUE(from_env.l1_rpc_userpass_from_env);
  const Cli from_argv = parsed({"--l1-rpc-userpass", "a:b"});
  EXPECT_EQ(from_argv.l1_rpc_userpass, "a:b");
  EXPECT_FALSE(from_argv.l1_rpc_userpass_from_env);
  // Removed so that it does not reach later tests in the same process, and so that the last check
  // sees neither source.
  unsetenv("L1_RPC_USERPASS");
  EXPECT_FALSE(parsed({}).l1_rpc_userpass);
}

// The command is built once per process, from the environment it starts with.
TEST(OptionsDeathTest, NoConfigurationDirectoryRequiresTheDataDirectory) {
  // This style runs the test binary afresh for the child. A plain fork could inherit a command
  // table already built with a home directory.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto body = [] {
    // Both variables must go before the first parse, which builds the table and fixes the default
    // directory.
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    const auto missing = refusal({});
    // The first line only says that a required argument is missing, so the option's name is
    // searched for in the whole text. Giving `--datadir` must then be enough to be accepted.
    const bool ok = missing.second == 2 &&
                    missing.first.starts_with("error: the following required argument") &&
                    std::get<platform::args::Outcome>(parse({})).text.find("--datadir <DATADIR>") != std::string::npos &&
                    std::holds_alternative<Cli>(parse({"--datadir", "/d"}));
    // The result travels as the exit code, because the parent process judges the child only by how
    // it ends.
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(body(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvel_node::cli
