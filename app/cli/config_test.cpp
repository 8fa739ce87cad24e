#include "app/cli/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <mutex>

#include "app/rpc_server/listeners.hpp"
#include "lib/net/net.hpp"

namespace quorvel_node::cli {
namespace {

using platform::log::Level;
using halvern_types::Network;

SocketAddr addr(std::string_view text) { return *SocketAddr::parse(text); }

// The options' defaults, with the data directory /d.
Cli base_cli() {
  Cli cli;
  cli.datadir = "/d";
  cli.mainchain_grpc_url = platform::url::parse_absolute("http://localhost:50051");
  cli.net_addr = addr("0.0.0.0:4088");
  cli.rpc_addr = addr("127.0.0.1:6088");
  cli.game_start_height = 984'960;
  cli.game_anchor = platform::bitcoin::BlockHash::parse(halvern::game::kDefaultAnchorText);
  cli.l1_rpc_url = "http://127.0.0.1:8332";
  return cli;
}

// Records the fields of every event.
class FieldSink : public platform::log::Sink {
 public:
  bool enabled(Level, std::string_view) const override { return true; }
  void write(const platform::log::Event& e) override {
    std::lock_guard lock(mutex_);
    std::string line = std::string(e.target) + "|" + std::string(platform::log::level_name(e.level)) + "|" +
                       std::string(e.message);
    for (const auto& f : e.fields) line += "|" + f.key + "=" + f.value;
    lines.push_back(line);
  }
  std::mutex mutex_;
  std::vector<std::string> lines;
};

TEST(DeriveConfig, ConsoleLevelIsOneStepQuieterWithTheWindow) {
  struct Case {
    bool headless;
    Level given;
    Level expected;
  };
  const std::vector<Case> cases = {
      {true, Level::Trace, Level::Trace}, {false, Level::Trace, Level::Debug}, {false, Level::Debug, Level::Info},
      {false, Level::Info, Level::Warn},  {false, Level::Warn, Level::Error},  {false, Level::Error, Level::Error},
      {true, Level::Error, Level::Error},
  };
  for (const Case& c : cases) {
    Cli cli = base_cli();
    cli.headless = c.headless;
    cli.log_level = c.given;
    const Config config = derive_config(std::move(cli)).config;
    EXPECT_EQ(config.log_level, c.expected) << c.headless << " " << platform::log::level_name(c.given);
    EXPECT_EQ(config.log_level_file, Level::Warn);
  }
}

TEST(DeriveConfig, LogDirectory) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, "/d/logs/v0.18.6"},
      {"", std::nullopt},
      {"/var/log/q", "/var/log/q"},
  };
  for (const auto& [given, expected] : cases) {
    Cli cli = base_cli();
    if (given) cli.log_dir = *given;
    const auto log_dir = derive_config(std::move(cli)).config.log_dir;
    EXPECT_EQ(log_dir ? std::optional<std::string>(log_dir->string()) : std::nullopt, expected);
  }
}

TEST(DeriveConfig, ForkHeights) {
  struct Case {
    Network network;
    std::optional<std::uint32_t> fork;
    std::optional<std::uint32_t> coin_deposits;
    std::string expected;  // "fork/coin" with "-" for none, or the error's text
  };
  const std::vector<Case> cases = {
      {Network::Mainnet, std::nullopt, std::nullopt, "985824/-"},
      {Network::Mainnet, 7, std::nullopt, "7/-"},
      {Network::Regtest, std::nullopt, std::nullopt, "-/-"},
      {Network::Regtest, std::nullopt, 5, "-/5"},
      {Network::Regtest, 9, 5, "9/5"},
      {Network::Mainnet, std::nullopt, 5,
       "--game-coin-deposits-height is for test networks; on mainnet the fork has one height, --game-fork-height"},
      {Network::Mainnet, 7, 5,
       "--game-coin-deposits-height is for test networks; on mainnet the fork has one height, --game-fork-height"},
  };
  const auto text = [](std::optional<std::uint32_t> h) { return h ? std::to_string(*h) : std::string("-"); };
  for (const Case& c : cases) {
    Cli cli = base_cli();
    cli.network = c.network;
    cli.game_fork_height = c.fork;
    cli.game_coin_deposits_height = c.coin_deposits;
    std::string got;
    try {
      const Derived d = derive_config(std::move(cli));
      got = text(d.game.fork_height) + "/" + text(d.game.coin_deposits_height);
    } catch (const ConfigError& e) {
      got = e.text();
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(DeriveConfig, DefaultsThatFollowOtherOptions) {
  Cli cli = base_cli();
  const auto peer = halvern_types::net::peer::Address::parse("example");
  cli.add_peers = {peer, halvern_types::net::peer::Address::parse("1.2.3.4:5"), peer};
  cli.server_names = {"b", "a", "b"};
  cli.own_addr = {addr("1.2.3.4:1"), addr("1.2.3.4:1")};
  const Derived d = derive_config(std::move(cli));
  EXPECT_EQ(d.config.private_rpc_addr, d.config.rpc_addr);
  EXPECT_FALSE(d.config.private_rpc_addr_option());
  EXPECT_EQ(d.config.wallet_dir, "/d");
  EXPECT_EQ(d.config.add_peers.size(), 2u);
  EXPECT_EQ(d.config.server_names.size(), 2u);
  EXPECT_EQ(d.own_addrs.size(), 1u);
  EXPECT_EQ(d.game.producer_key, AccountKey{});
  EXPECT_EQ(d.game.start_height, 984'960u);

  Cli other = base_cli();
  other.private_rpc_addr = addr("127.0.0.1:7000");
  other.wallet_dir = "/w";
  const Config c = derive_config(std::move(other)).config;
  EXPECT_EQ(c.private_rpc_addr, addr("127.0.0.1:7000"));
  EXPECT_EQ(c.private_rpc_addr_option(), addr("127.0.0.1:7000"));
  EXPECT_EQ(c.wallet_dir, "/w");
}

TEST(DeriveConfig, ALoneListenerOffLoopbackIsRefused) {
  struct Case {
    std::string rpc;
    std::optional<std::string> private_rpc;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"0.0.0.0:6088", std::nullopt, true},
      {"[::]:6088", std::nullopt, true},
      {"192.168.1.2:6088", std::nullopt, true},
      {"127.0.0.1:6088", std::nullopt, false},
      {"[::1]:6088", std::nullopt, false},
      {"0.0.0.0:6088", "127.0.0.1:6089", false},
      {"0.0.0.0:6088", "0.0.0.0:6088", false},
  };
  for (const Case& c : cases) {
    Cli cli = base_cli();
    cli.rpc_addr = addr(c.rpc);
    if (c.private_rpc) cli.private_rpc_addr = addr(*c.private_rpc);
    bool refused = false;
    try {
      derive_config(std::move(cli));
    } catch (const rpc_server::ListenerError& e) {
      refused = true;
      EXPECT_EQ(e.text().rfind("refusing to serve the wallet and administration methods on " + c.rpc, 0), 0u);
    }
    EXPECT_EQ(refused, c.refused) << c.rpc;
  }
}

TEST(LogAllFields, OneEventWithEveryFieldInOrder) {
  auto sink = std::make_shared<FieldSink>();
  platform::log::set_sink(sink);

  Cli full = base_cli();
  full.add_peers = {halvern_types::net::peer::Address::parse("example"),
                    halvern_types::net::peer::Address::parse("[::1]:9")};
  full.mainchain_grpc_url = platform::url::parse_absolute("HTTP://user:secret@Example.com:50051");
  full.mnemonic_seed_phrase_path = "/m.txt";
  full.network = Network::Regtest;
  full.network_magic = NetworkMagic{0x0a, 0x0b, 0x0c, 0x0d};
  full.server_names = {"say \"hi\"\n"};
  full.headless = true;
  derive_config(std::move(full)).config.log_all_fields("Loaded config");

  Cli bare = base_cli();
  bare.log_dir = "";
  derive_config(std::move(bare)).config.log_all_fields("Loaded config");
  platform::log::set_sink(nullptr);

  ASSERT_EQ(sink->lines.size(), 2u);
  EXPECT_EQ(sink->lines[0],
            "quorvel_node::cli|INFO||add_peers={example:4088, [::1]:9}|datadir=/d|headless=true|log_dir=/d/logs/v0.18.6"
            "|log_level=DEBUG|log_level_file=WARN|mainchain_grpc_url=http://***@example.com:50051/"
            "|mnemonic_seed_phrase_path=/m.txt|net_addr=0.0.0.0:4088|network=regtest|network_magic_override=0a0b0c0d"
            "|private_rpc_addr=127.0.0.1:6088|rpc_addr=127.0.0.1:6088|server_names={\"say \\\"hi\\\"\\n\"}"
            "|wallet_dir=/d|msg=Loaded config");
  EXPECT_EQ(sink->lines[1],
            "quorvel_node::cli|INFO||add_peers={}|datadir=/d|headless=false|log_level=INFO|log_level_file=WARN"
            "|mainchain_grpc_url=http://localhost:50051/|net_addr=0.0.0.0:4088|network=mainnet"
            "|private_rpc_addr=127.0.0.1:6088|rpc_addr=127.0.0.1:6088|server_names={}|wallet_dir=/d|msg=Loaded config");
}

// The two stores are write-once for the process, so this runs in a child process.
TEST(GetConfigDeathTest, StoresOnceAndRefusesASecondGameConfig) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto body = [] {
    auto sink = std::make_shared<FieldSink>();
    platform::log::set_sink(sink);
    Cli first = base_cli();
    first.own_addr = {addr("1.2.3.4:1")};
    first.game_start_height = 7;
    const Config config = get_config(std::move(first));
    bool ok = config.datadir == "/d" && halvern::game::config() && halvern::game::config()->start_height == 7 &&
              halvern::net::is_own_addr(addr("1.2.3.4:1"));
    Cli second = base_cli();
    second.own_addr = {addr("5.6.7.8:1")};
    try {
      get_config(std::move(second));
      ok = false;
    } catch (const ConfigError& e) {
      ok = ok && e.text() == "the game config was already set";
    }
    ok = ok && halvern::game::config()->start_height == 7 && halvern::net::is_own_addr(addr("1.2.3.4:1")) &&
         !halvern::net::is_own_addr(addr("5.6.7.8:1")) &&
         std::count(sink->lines.begin(), sink->lines.end(),
                    "halvern::net|DEBUG|this node's own addresses were already set") == 1;
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(body(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvel_node::cli
