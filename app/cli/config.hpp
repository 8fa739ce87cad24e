// The node's configuration, derived from its command line: the defaults that depend on other
// options, the one forbidden combination, and the two process-wide stores other subsystems read
// (the game configuration, this node's own addresses).
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/options.hpp"
#include "lib/game/config.hpp"
#include "platform/error/error.hpp"

namespace quorvel_node::cli {

// The mainnet fork activation height when --game-fork-height is absent (eCash block 985,824).
inline constexpr std::uint32_t kMainnetForkHeight = 985'824;

class ConfigError : public platform::Error {
 public:
  enum class Kind {
    CoinDepositsOnMainnet,  // --game-coin-deposits-height on mainnet
    GameConfigAlreadySet,   // a game configuration was stored before
  };

  explicit ConfigError(Kind kind);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

struct Config {
  std::vector<halvern_types::net::peer::Address> add_peers;  // duplicates removed, first kept
  std::filesystem::path datadir;
  bool headless = false;
  std::optional<std::filesystem::path> log_dir;  // absent: no log file
  platform::log::Level log_level = platform::log::Level::Debug;
  platform::log::Level log_level_file = platform::log::Level::Warn;
  platform::url::AbsoluteUrl mainchain_grpc_url;
  std::optional<std::filesystem::path> mnemonic_seed_phrase_path;
  SocketAddr net_addr;
  halvern_types::Network network = halvern_types::Network::Mainnet;
  std::optional<NetworkMagic> network_magic_override;
  SocketAddr private_rpc_addr;  // `rpc_addr` when --private-rpc-addr is absent
  SocketAddr rpc_addr;
  std::set<std::string> server_names;
  std::filesystem::path wallet_dir;
  // Whether --private-rpc-addr was given (without it one listener serves every method).
  bool private_rpc_addr_given = false;
  // Whether the L1 password came on the command line, where every local user can read it.
  bool l1_rpc_userpass_in_argv = false;

  // The private listener's address as the RPC server takes it: absent when none was given.
  std::optional<SocketAddr> private_rpc_addr_option() const;

  // Emits one INFO event (target `quorvel_node::cli`) whose fields are the configuration, in
  // field order, then `msg`. The URL's userinfo shows as "***"; secrets are never among them.
  void log_all_fields(std::string_view msg) const;
};

// What `get_config` stores besides the configuration.
struct Derived {
  Config config;
  halvern::game::Config game;
  std::set<SocketAddr> own_addrs;
};

// Steps that store nothing: the log directory and console level rules, the wallet directory, the
// mainnet check, the RPC listeners' check, the game configuration. Throws ConfigError.
Derived derive_config(Cli cli);

// `derive_config`, then stores the own addresses (a second store keeps the first set and logs at
// DEBUG) and the game configuration. Throws as `derive_config`, and ConfigError
// (GameConfigAlreadySet: the own addresses stay stored).
Config get_config(Cli cli);

}  // namespace quorvel_node::cli
