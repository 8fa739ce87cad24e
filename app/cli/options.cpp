/*
 * Turns the process's arguments into a filled Cli record, or into a text and status to show
 * instead. One table, built once, holds for each option its id, help, default text and the reader
 * that converts typed text into a std::any. Cli::parse hands the table to the argument parser,
 * then read_back pulls every value out by id and type, so the two places must agree on both. Only
 * after that may the L1 RPC password still come from the environment. Readers refuse input by
 * throwing platform::args::ValueError, whose text ends up in the error the caller receives.
 */
#include "app/cli/options.hpp"

#include <charconv>
#include <algorithm>
#include <cstdlib>

#include "lib/game/config.hpp"

namespace quorvel_node::cli {
namespace {

using platform::args::Arg;
using platform::args::Takes;
using platform::log::Level;

// A reader that turns a refusal of `parse` (a platform::Error) into the parser's invalid value.
template <class F>
platform::args::Reader reader(F parse) {
  // `parse` is captured by value because the returned reader outlives this call. std::any takes on
  // whatever type `parse` returns, and that is the type read_back has to ask for: a Level from
  // parse_log_level, an AccountKey from parse_account_key.
  return [parse](const std::string& text) -> std::any {
    try {
      return parse(text);
    } catch (const platform::Error& e) {
      // Keeps the text unchanged, so a `--producer-key` of 62 digits is refused with "an account
      // key is 32 bytes" after the option's name. Exceptions of other types pass through
      // untranslated.
      throw platform::args::ValueError(e.text());
    }
  };
}

platform::args::Reader path_reader() {
  return [](const std::string& text) -> std::any {
    // An empty std::filesystem::path is a legal object and would otherwise be passed on silently.
    // `--log-dir` has its own reader without this check, because there the empty path turns file
    // logging off.
    if (text.empty()) throw platform::args::ValueError("the path must not be empty");
    return std::filesystem::path(text);
  };
}

platform::args::Reader socket_addr_reader() {
  return [](const std::string& text) -> std::any {
    // Takes a literal IP address with a port: `localhost:1` is refused, while `--add-peer` uses
    // Address::parse and accepts a host name such as `example`.
    auto addr = SocketAddr::parse(text);
    if (!addr) throw platform::args::ValueError("invalid socket address syntax");
    return *addr;
  };
}

platform::args::Reader u32_reader() {
  return [](const std::string& text) -> std::any {
    if (text.empty()) throw platform::args::ValueError("cannot parse integer from empty string");
    // The wider type holds 4294967296 exactly, so the range check below can refuse it by
    // comparison.
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The digits must reach the end of the text: `x1` stops at once, `12a` after two characters,
    // and a leading sign also stops it, since from_chars takes no plus and, for unsigned types, no
    // minus. Overflow is let through here because from_chars still moves `end` past all the
    // digits; a number that is too large then gets the range message instead of the digit one.
    if (end != text.data() + text.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
      throw platform::args::ValueError("invalid digit found in string");
    }
    // 4294967295 passes and 4294967296 fails the comparison. 99999999999999999999 does not fit in
    // 64 bits, leaves `value` at 0 and is caught only by the error code.
    if (ec == std::errc::result_out_of_range || value > 0xffff'ffffu) {
      throw platform::args::ValueError(text + " is not in 0..=4294967295");
    }
    // The cast decides the type held in std::any. read_back asks for std::uint32_t, and a stored
    // 64-bit value would not match it.
    return static_cast<std::uint32_t>(value);
  };
}

// Accepts any text as typed, an empty one included, so the L1 URLs and `user:password` are not
// checked for form at this point.
platform::args::Reader text_reader() {
  return [](const std::string& text) -> std::any { return text; };
}

// The help texts, in the order of the options.
constexpr std::string_view kLogDirHelp =
    "Directory in which to store log files. Defaults to `<DATADIR>/logs/v<VERSION>`, where `<DATADIR>` is "
    "halvern's data directory, and `<VERSION>` is the halvern app version. By default, only logs at the WARN level "
    "and above are logged to file. If set to the empty string, logging to file will be disabled";
constexpr std::string_view kEsploraHelp =
    "Quorvel: base URL of an Esplora server to read L1 blocks from instead of the L1 node, for a node with a remote "
    "enforcer and no L1 node beside it. Blocks are checked against their hash; the fee of a block's BMM request is "
    "taken on the server's word";
// The mainnet height is only described here. The table gives this option no default text, so
// without the flag `game_fork_height` stays std::nullopt on every network, which differs from a
// given 0.
constexpr std::string_view kForkHelp =
    "Quorvel: the pending fork's activation height on L1. One height turns on every pending rule. Coin deposits: a "
    "Quorvel block may hold game deposit outputs (an ordinary coin moved into a game account by a sidechain "
    "transaction) only if the L1 block its BMM request names is at this height or above. The price step by blocks "
    "left: an L1 block at this height or above with a buy steps the key price by the blocks left on the round's "
    "clock (1% rising to 3%, then 10% in the final 6) instead of a flat 1%. Consensus rules: every node of a network "
    "must use the same value. On mainnet the default is eCash block 985,824; on other networks there is none, and "
    "without this flag neither rule is ever active";
// A reader sees one value at a time, so parsing does not settle how this height relates to
// `--game-fork-height` or to the network: the record carries each as given.
constexpr std::string_view kCoinDepositsHelp =
    "Quorvel, test networks only: a different activation height for coin deposits alone, for a test chain that held "
    "coin deposits before the rest of the fork existed. With `--game-fork-height` it replaces that height for coin "
    "deposits; without, it turns on coin deposits only. Refused on mainnet, where the fork has one height";

// Fills one row of the table. A `short_name` of 0 means no short form, and a `default_text` of
// std::nullopt leaves an absent option without a value. A flag passes an empty `value_name` and an
// empty reader, having nothing to convert. Being required and the list of possible values are set
// by build_command on the finished rows.
Arg option(std::string id, std::string long_name, char short_name, std::string value_name, Takes takes,
           std::optional<std::string> default_text, std::string_view help, platform::args::Reader read) {
  Arg arg;
  arg.id = std::move(id);
  arg.long_name = std::move(long_name);
  arg.short_name = short_name;
  arg.value_name = std::move(value_name);
  arg.takes = takes;
  arg.default_text = std::move(default_text);
  arg.help = std::string(help);
  arg.read = std::move(read);
  return arg;
}

platform::args::Command build_command() {
  platform::args::Command c;
  c.name = "quorvel-node";
  c.version = std::string(kVersionText);
  // Refers to a function-local static, so it stays valid for the whole process. It is empty when
  // neither XDG_CONFIG_HOME nor HOME holds an absolute path.
  const auto& data_dir = default_data_dir();
  const std::string level_name_warn(platform::log::level_name(Level::Warn));
  const std::string level_name_debug(platform::log::level_name(Level::Debug));
  c.args = {
      option("add_peers", "add-peer", 0, "ADD_PEERS", Takes::Many, std::nullopt,
             "Additional peers to dial on startup, as `host:port`. May be given more than once, and is dialed in "
             "addition to the network's built-in seed peers",
             reader([](const std::string& t) { return halvern_types::net::peer::Address::parse(t); })),
      option("DATADIR", "datadir", 'd', "DATADIR", Takes::One,
             data_dir ? std::optional<std::string>(data_dir->string()) : std::nullopt,
             "Data directory for storing blockchain and wallet data", path_reader()),
      option("headless", "headless", 0, "", Takes::Flag, std::nullopt, "If specified, the gui will not launch", {}),
      option("log_dir", "log-dir", 0, "LOG_DIR", Takes::One, std::nullopt, kLogDirHelp,
             [](const std::string& t) -> std::any { return std::filesystem::path(t); }),
      option("log_level_file", "log-level-file", 0, "LOG_LEVEL_FILE", Takes::One, level_name_warn,
             "Log level for logs that get written to file", reader(parse_log_level)),
      option("log_level", "log-level", 0, "LOG_LEVEL", Takes::One, level_name_debug, "Log level",
             reader(parse_log_level)),
      option("mainchain_grpc_url", "mainchain-grpc-url", 0, "MAINCHAIN_GRPC_URL", Takes::One,
             std::string("http://localhost:50051"), "Connect to mainchain node gRPC server running at this URL",
             reader(platform::url::parse_absolute)),
      option("mnemonic_seed_phrase_path", "mnemonic-seed-phrase-path", 0, "MNEMONIC_SEED_PHRASE_PATH", Takes::One,
             std::nullopt, "Path to a mnemonic seed phrase", path_reader()),
      option("net_addr", "net-addr", 'n', "NET_ADDR", Takes::One, std::string("0.0.0.0:4088"),
             "Socket address to use for P2P networking", socket_addr_reader()),
      option("own_addr", "own-addr", 0, "OWN_ADDR", Takes::Many, std::nullopt,
             "Quorvel: a public address (IP:port) other nodes reach this node at, which it then never dials. For a "
             "node behind one of the built-in seed addresses. May be given more than once",
             socket_addr_reader()),
      option("network", "network", 0, "NETWORK", Takes::One, std::string(halvern_types::to_string(
                                                                 halvern_types::Network::Mainnet)),
             "Set the network. Setting this may affect other defaults", [](const std::string& t) -> std::any {
               const auto network = halvern_types::network_from_value(t);
               // Names must match exactly, so `Regtest` is refused. The user then sees the list of
               // possible values set on this row below, not this text; the check keeps the
               // dereference valid.
               if (!network) throw platform::args::ValueError("unknown network");
               return *network;
             }),
      option("network_magic", "network-magic", 0, "NETWORK_MAGIC", Takes::One, std::nullopt,
             "Manually provide the network magic bytes", reader(parse_network_magic)),
      option("private_rpc_addr", "private-rpc-addr", 'p', "PRIVATE_RPC_ADDR", Takes::One, std::nullopt,
             "Socket address to host the private RPC server [default: the RPC server's address]",
             socket_addr_reader()),
      option("rpc_addr", "rpc-addr", 'r', "RPC_ADDR", Takes::One, std::string("127.0.0.1:6088"),
             "Socket address to host the RPC server", socket_addr_reader()),
      option("server_names", "server-name", 0, "SERVER_NAMES", Takes::Many, std::nullopt,
             "Host name used by the p2p server. This option can be specified multiple times", text_reader()),
      option("wallet_dir", "wallet-dir", 0, "WALLET_DIR", Takes::One, std::nullopt,
             "Data directory for storing wallet data", path_reader()),
      option("game_start_height", "game-start-height", 0, "GAME_START_HEIGHT", Takes::One,
             std::to_string(halvern::game::Config{}.start_height), "Quorvel: the first L1 block of the game",
             u32_reader()),
      option("game_anchor", "game-anchor", 0, "GAME_ANCHOR", Takes::One,
             std::string(halvern::game::kDefaultAnchorText),
             "Quorvel: hash of the L1 block that mined the slot proposal, as the L1 node prints it. Entries are "
             "signed for it. The default is eCash mainnet block 982,723",
             reader([](const std::string& t) { return platform::bitcoin::BlockHash::parse(t); })),
      option("l1_rpc_url", "l1-rpc-url", 0, "L1_RPC_URL", Takes::One, std::string("http://127.0.0.1:8332"),
             "Quorvel: JSON-RPC URL of the L1 node the enforcer runs against. The game reads every L1 block from "
             "it, so it must keep block undo data (not pruned)",
             text_reader()),
      option("l1_esplora_url", "l1-esplora-url", 0, "L1_ESPLORA_URL", Takes::One, std::nullopt, kEsploraHelp,
             text_reader()),
      option("l1_rpc_cookie", "l1-rpc-cookie", 0, "L1_RPC_COOKIE", Takes::One, std::nullopt,
             "Quorvel: the L1 node's cookie file", path_reader()),
      option("l1_rpc_userpass", "l1-rpc-userpass", 0, "L1_RPC_USERPASS", Takes::One, std::nullopt,
             "Quorvel: `user:password` for the L1 node's RPC, if it has no cookie file", text_reader()),
      option("producer_key", "producer-key", 0, "PRODUCER_KEY", Takes::One, std::nullopt,
             "Quorvel: the account key (64 hex characters, BIP340 x-only) that receives the block bonuses of "
             "blocks this node produces. Without it, bonuses go to an account nobody can cash out",
             reader(parse_account_key)),
      option("game_fork_height", "game-fork-height", 0, "GAME_FORK_HEIGHT", Takes::One, std::nullopt, kForkHelp,
             u32_reader()),
      option("game_coin_deposits_height", "game-coin-deposits-height", 0, "GAME_COIN_DEPOSITS_HEIGHT", Takes::One,
             std::nullopt, kCoinDepositsHelp, u32_reader()),
  };
  // Rows are found by position, counting from 0: DATADIR is 1 and network is 10. Adding, removing
  // or moving a row ahead of them means changing these indexes, or another option becomes required
  // or gets the network names.
  Arg& datadir = c.args[1];
  // Without a default directory there is nothing to fall back on. Requiring the option then is
  // what lets read_back dereference DATADIR unconditionally.
  datadir.required = !data_dir.has_value();
  Arg& network = c.args[10];
  // Taken from the shared table of networks, so a network added there appears in the help and in
  // the refusal without a change here.
  for (const auto& value : halvern_types::kNetworkValues) {
    network.possible_values.push_back({std::string(value.name), std::string(value.help.value_or(""))});
  }
  return c;
}

// Every option's value moved into the record, in field order.
Cli read_back(platform::args::Matches& m) {
  Cli cli;
  // The template argument must be the type the option's reader stored. A `*` marks options that
  // have a value after a successful parse, through default text or, for DATADIR, through being
  // required; a row that loses its default needs an optional field here. Repeatable options give
  // vectors, empty when the option is absent.
  cli.add_peers = m.take_all<halvern_types::net::peer::Address>("add_peers");
  cli.datadir = *m.take<std::filesystem::path>("DATADIR");
  cli.headless = m.flag("headless");
  cli.log_dir = m.take<std::filesystem::path>("log_dir");
  cli.log_level_file = *m.take<Level>("log_level_file");
  cli.log_level = *m.take<Level>("log_level");
  cli.mainchain_grpc_url = *m.take<platform::url::AbsoluteUrl>("mainchain_grpc_url");
  cli.mnemonic_seed_phrase_path = m.take<std::filesystem::path>("mnemonic_seed_phrase_path");
  cli.net_addr = *m.take<SocketAddr>("net_addr");
  cli.own_addr = m.take_all<SocketAddr>("own_addr");
  cli.network = *m.take<halvern_types::Network>("network");
  cli.network_magic = m.take<NetworkMagic>("network_magic");
  cli.private_rpc_addr = m.take<SocketAddr>("private_rpc_addr");
  cli.rpc_addr = *m.take<SocketAddr>("rpc_addr");
  cli.server_names = m.take_all<std::string>("server_names");
  cli.wallet_dir = m.take<std::filesystem::path>("wallet_dir");
  cli.game_start_height = *m.take<std::uint32_t>("game_start_height");
  cli.game_anchor = *m.take<platform::bitcoin::BlockHash>("game_anchor");
  cli.l1_rpc_url = *m.take<std::string>("l1_rpc_url");
  cli.l1_esplora_url = m.take<std::string>("l1_esplora_url");
  cli.l1_rpc_cookie = m.take<std::filesystem::path>("l1_rpc_cookie");
  cli.l1_rpc_userpass = m.take<std::string>("l1_rpc_userpass");
  cli.producer_key = m.take<AccountKey>("producer_key");
  cli.game_fork_height = m.take<std::uint32_t>("game_fork_height");
  cli.game_coin_deposits_height = m.take<std::uint32_t>("game_coin_deposits_height");
  return cli;
}

}  // namespace

const platform::args::Command& command() {
  // Built on the first call, once even if threads race for it. The default for `--datadir` is
  // fixed at that moment, and later changes to HOME have no effect on it.
  static const platform::args::Command c = build_command();
  return c;
}

std::variant<Cli, platform::args::Outcome> Cli::parse(std::string_view bin_name, const std::vector<std::string>& words) {
  auto parsed = platform::args::parse(command(), bin_name, words);
  // Help and version also leave here, so an Outcome is not always a failure. read_back runs only
  // after a successful parse, which its dereferences rely on.
  if (auto* outcome = std::get_if<platform::args::Outcome>(&parsed)) return std::move(*outcome);
  Cli cli = read_back(std::get<platform::args::Matches>(parsed));
  // The command line wins: a given value, even an empty one, leaves the variable unread. The
  // variable is looked up on each parse, unlike the data directory.
  if (!cli.l1_rpc_userpass) {
    // The environment keeps the password out of the process list.
    if (const char* env = std::getenv("L1_RPC_USERPASS"); env != nullptr && *env != '\0') {
      cli.l1_rpc_userpass = std::string(env);
      cli.l1_rpc_userpass_from_env = true;
    }
  }
  return cli;
}

std::variant<Cli, platform::args::Outcome> Cli::parse(int argc, char** argv) {
  // argc can be 0, in which case there is no argv[0] to take a name from.
  const std::string bin = argc > 0 ? platform::args::bin_name_of(argv[0]) : std::string("quorvel-node");
  // With argc 3 the range is argv + 1 to argv + 3, two words. With argc 0 the minimum keeps the
  // start at argv, giving an empty range, where argv + 1 would begin past its end.
  return parse(bin, std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
}

}  // namespace quorvel_node::cli
