// The game on: the configuration is set once, by the first of several racing threads.
#include <gtest/gtest.h>

#include <thread>

#include "lib/game/config.hpp"
#include "lib/game/fetch.hpp"
#include "tests/support/simulator.hpp"

namespace halvern::game {
namespace {

TEST(GameOn, FirstConfigurationStaysForTheProcess) {
  quorvel_sim::Simulator sim{quorvel_sim::Options{}};
  sim.mine(1);

  // Eight threads race to set a configuration; exactly one wins, the others get theirs back.
  constexpr int kThreads = 8;
  std::vector<Config> configs(kThreads);
  std::vector<std::optional<Config>> returned(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    configs[i].start_height = 1'000 + i;
    configs[i].fork_height = 2'000 + i;
    configs[i].anchor = platform::bitcoin::BlockHash(std::array<uint8_t, 32>{static_cast<uint8_t>(i + 1)});
    configs[i].l1_rpc_url = "http://127.0.0.1:" + std::to_string(sim.ports().l1_rpc);
  }
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { returned[i] = set_config(configs[i]); });
  }
  int winner = -1;
  for (int i = 0; i < kThreads; ++i) {
    if (!returned[i]) {
      EXPECT_EQ(winner, -1) << "two configurations were stored";
      winner = i;
    } else {
      EXPECT_EQ(*returned[i], configs[i]);
    }
  }
  ASSERT_NE(winner, -1);
  const Config& stored = configs[winner];
  ASSERT_NE(config(), nullptr);
  EXPECT_EQ(*config(), stored);
  EXPECT_EQ(set_config(Config{}), Config{});
  EXPECT_EQ(*config(), stored);

  EXPECT_EQ(fork().activation, stored.fork_height);
  EXPECT_EQ(fork().last_ppm, 100'000u);

  // The initial game's first L1 block is the start height.
  const auto game = initial();
  ASSERT_TRUE(game.has_value());
  EXPECT_EQ(game->height, stored.start_height - 1);
  EXPECT_EQ(game->domain.anchor, stored.anchor.bytes());
  EXPECT_EQ(game->domain.slot, 88);
  EXPECT_EQ(game->params, quorvel_core::params::Params{});
  EXPECT_EQ(game->round, 1u);

  // Without an Esplora URL the L1 node is asked.
  const auto tip = sim.tip().hash;
  EXPECT_EQ(fetch(tip), fetch_rpc(stored, tip));
  EXPECT_EQ(sim.requests(quorvel_sim::HttpEndpoint::GetBlock).size(), 2u);
  EXPECT_TRUE(sim.requests(quorvel_sim::HttpEndpoint::EsploraBlock).empty());
}

}  // namespace
}  // namespace halvern::game
