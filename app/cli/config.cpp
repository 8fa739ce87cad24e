#include "app/cli/config.hpp"

#include <algorithm>

#include "app/rpc_server/listeners.hpp"
#include "lib/net/net.hpp"
#include "lib/types/version.hpp"
#include "platform/bitcoin/hex.hpp"
#include "platform/codec/quote.hpp"
#include "platform/error/texts.hpp"
#include "platform/url/redact.hpp"

namespace quorvel_node::cli {
namespace {

using platform::log::Level;

constexpr platform::TextTable<ConfigError::Kind, 2> kConfigTexts({
    {ConfigError::Kind::CoinDepositsOnMainnet,
     "--game-coin-deposits-height is for test networks; on mainnet the fork has one height, --game-fork-height"},
    {ConfigError::Kind::GameConfigAlreadySet, "the game config was already set"},
});

Level one_step_quieter(Level level) {
  return level == Level::Error ? Level::Error : static_cast<Level>(static_cast<int>(level) - 1);
}

// "{a, b}": the entries' texts between braces.
template <class Range, class F>
std::string braced(const Range& items, F text) {
  std::string out = "{";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += text(item);
  }
  return out + "}";
}

}  // namespace

ConfigError::ConfigError(Kind kind) : Error(kConfigTexts.format(kind)), kind_(kind) {}

std::optional<SocketAddr> Config::private_rpc_addr_option() const {
  if (!private_rpc_addr_given) return std::nullopt;
  return private_rpc_addr;
}

void Config::log_all_fields(std::string_view msg) const {
  std::vector<platform::log::Field> fields;
  fields.emplace_back("add_peers", braced(add_peers, [](const auto& a) { return a.to_string(); }));
  fields.emplace_back("datadir", datadir.string());
  fields.emplace_back("headless", headless ? "true" : "false");
  if (log_dir) fields.emplace_back("log_dir", log_dir->string());
  fields.emplace_back("log_level", platform::log::level_name(log_level));
  fields.emplace_back("log_level_file", platform::log::level_name(log_level_file));
  fields.emplace_back("mainchain_grpc_url", platform::url::redact_userinfo(platform::url::serialize(mainchain_grpc_url)));
  if (mnemonic_seed_phrase_path) fields.emplace_back("mnemonic_seed_phrase_path", mnemonic_seed_phrase_path->string());
  fields.emplace_back("net_addr", net_addr.to_string());
  fields.emplace_back("network", halvern_types::to_string(network));
  if (network_magic_override) {
    fields.emplace_back("network_magic_override", platform::bitcoin::hex_encode(*network_magic_override));
  }
  fields.emplace_back("private_rpc_addr", private_rpc_addr.to_string());
  fields.emplace_back("rpc_addr", rpc_addr.to_string());
  fields.emplace_back("server_names", braced(server_names, [](const auto& s) { return platform::codec::quoted(s); }));
  fields.emplace_back("wallet_dir", wallet_dir.string());
  fields.emplace_back("msg", msg);
  platform::log::info("quorvel_node::cli", "", std::move(fields));
}

Derived derive_config(Cli cli) {
  Derived out;
  Config& c = out.config;

  if (!cli.log_dir) {
    c.log_dir = cli.datadir / "logs" / ("v" + halvern::types::VERSION.to_string());
  } else if (!cli.log_dir->empty()) {
    c.log_dir = std::move(*cli.log_dir);
  }
  // The window shows its own INFO events only when asked to.
  c.log_level = cli.headless ? cli.log_level : one_step_quieter(cli.log_level);
  c.log_level_file = cli.log_level_file;
  c.wallet_dir = cli.wallet_dir ? std::move(*cli.wallet_dir) : cli.datadir;

  if (cli.network == halvern_types::Network::Mainnet && cli.game_coin_deposits_height) {
    throw ConfigError(ConfigError::Kind::CoinDepositsOnMainnet);
  }
  // A lone listener off loopback would serve the wallet to the network: refused before anything
  // starts, as the RPC server itself would refuse it.
  rpc_server::check_listeners(cli.rpc_addr, cli.private_rpc_addr);

  halvern::game::Config& game = out.game;
  game.l1_rpc_url = std::move(cli.l1_rpc_url);
  game.l1_esplora_url = std::move(cli.l1_esplora_url);
  game.l1_rpc_cookie = std::move(cli.l1_rpc_cookie);
  c.l1_rpc_userpass_in_argv = cli.l1_rpc_userpass.has_value() && !cli.l1_rpc_userpass_from_env;
  game.l1_rpc_userpass = std::move(cli.l1_rpc_userpass);
  game.fork_height = cli.game_fork_height;
  if (!game.fork_height && cli.network == halvern_types::Network::Mainnet) game.fork_height = kMainnetForkHeight;
  game.coin_deposits_height = cli.game_coin_deposits_height;
  game.anchor = cli.game_anchor;
  game.producer_key = cli.producer_key.value_or(AccountKey{});
  game.start_height = cli.game_start_height;

  out.own_addrs = std::set<SocketAddr>(cli.own_addr.begin(), cli.own_addr.end());

  for (auto& peer : cli.add_peers) {
    if (std::find(c.add_peers.begin(), c.add_peers.end(), peer) == c.add_peers.end()) {
      c.add_peers.push_back(std::move(peer));
    }
  }
  c.datadir = std::move(cli.datadir);
  c.headless = cli.headless;
  c.mainchain_grpc_url = std::move(cli.mainchain_grpc_url);
  c.mnemonic_seed_phrase_path = std::move(cli.mnemonic_seed_phrase_path);
  c.net_addr = cli.net_addr;
  c.network = cli.network;
  c.network_magic_override = cli.network_magic;
  c.rpc_addr = cli.rpc_addr;
  c.private_rpc_addr_given = cli.private_rpc_addr.has_value();
  c.private_rpc_addr = cli.private_rpc_addr.value_or(cli.rpc_addr);
  c.server_names = std::set<std::string>(cli.server_names.begin(), cli.server_names.end());
  return out;
}

Config get_config(Cli cli) {
  Derived derived = derive_config(std::move(cli));
  halvern::net::set_own_addrs(std::move(derived.own_addrs));
  if (halvern::game::set_config(std::move(derived.game))) {
    throw ConfigError(ConfigError::Kind::GameConfigAlreadySet);
  }
  return std::move(derived.config);
}

}  // namespace quorvel_node::cli
