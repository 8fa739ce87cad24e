// The node program's command line: 25 options, all optional, read by one declarative table that
// also renders the help, the version line and every error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/cli/values.hpp"
#include "platform/args/args.hpp"
#include "platform/bitcoin/hashes.hpp"
#include "platform/log/log.hpp"
#include "platform/url/absolute.hpp"
#include "types/net/peer.hpp"
#include "types/network.hpp"

namespace quorvel_node::cli {

// "0.2.2 (on Halvern 0.18.6)": the node's own version, then the node library's.
inline constexpr std::string_view kVersionText = "0.2.2 (on Halvern 0.18.6)";

using halvern_types::net::peer::SocketAddr;

// One field per option, in the order of the options in the help.
struct Cli {
  std::vector<halvern_types::net::peer::Address> add_peers;
  std::filesystem::path datadir;
  bool headless = false;
  std::optional<std::filesystem::path> log_dir;  // the empty path: no log file
  platform::log::Level log_level_file = platform::log::Level::Warn;
  platform::log::Level log_level = platform::log::Level::Debug;
  platform::url::AbsoluteUrl mainchain_grpc_url;
  std::optional<std::filesystem::path> mnemonic_seed_phrase_path;
  SocketAddr net_addr;
  std::vector<SocketAddr> own_addr;
  halvern_types::Network network = halvern_types::Network::Mainnet;
  std::optional<NetworkMagic> network_magic;
  std::optional<SocketAddr> private_rpc_addr;
  SocketAddr rpc_addr;
  std::vector<std::string> server_names;
  std::optional<std::filesystem::path> wallet_dir;
  std::uint32_t game_start_height = 0;
  platform::bitcoin::BlockHash game_anchor;
  std::string l1_rpc_url;
  std::optional<std::string> l1_esplora_url;
  std::optional<std::filesystem::path> l1_rpc_cookie;
  std::optional<std::string> l1_rpc_userpass;
  // Whether `l1_rpc_userpass` came from the L1_RPC_USERPASS environment variable, the form that
  // keeps the password out of the process list, rather than from the command line.
  bool l1_rpc_userpass_from_env = false;
  std::optional<AccountKey> producer_key;
  std::optional<std::uint32_t> game_fork_height;
  std::optional<std::uint32_t> game_coin_deposits_height;

  // Reads `words` (the arguments after the program name) against `command()`, `bin_name` being
  // the name usage texts show. Gives the record, or the text to show with its status: help and
  // version (status 0, standard output) or an error (status 2, standard error). Without
  // --l1-rpc-userpass, a non-empty L1_RPC_USERPASS environment variable supplies the password.
  static std::variant<Cli, platform::args::Outcome> parse(std::string_view bin_name,
                                                          const std::vector<std::string>& words);
  // As above for the process's arguments.
  static std::variant<Cli, platform::args::Outcome> parse(int argc, char** argv);
};

// The node's command: its name, version text and the 25 options in the order of `Cli`, with
// their help texts and defaults. Built once per process; building it evaluates
// `default_data_dir()` (without one, --datadir is required).
const platform::args::Command& command();

}  // namespace quorvel_node::cli
