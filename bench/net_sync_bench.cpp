// Syncing a chain from one node to another over loopback QUIC: node A holds 1,000 blocks of 100
// transactions each; node B connects to A and follows it through its net task (headers, bodies,
// chain switches). Printed beside the time:
//   blocks_per_s   blocks B connected per second of the sync,
//   ceiling        what the request limiter allows one peer (50 GetBlock per second),
//   ratio          blocks_per_s / ceiling (target: >= 0.8),
//   connect_s      connecting the same blocks on a third node without any network,
//   network_s      the rest of the sync: waiting for the network and the protocol.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "lib/node/net_task/test_support.hpp"

namespace {

using halvern::node::net_task::reorg_to_tip;
using halvern::node::net_task::testing::RunningNode;
using halvern::node::net_task::testing::TestNode;
using halvern::node::net_task::testing::World;
using halvern::state::testing::Coin;
using halvern::state::testing::output_coin;
using halvern::state::testing::value_output;
using Clock = std::chrono::steady_clock;

constexpr size_t kBlocks = 1000;
constexpr size_t kTransactions = 100;
constexpr double kCeiling = 50.0;  // GetBlock answers per second one peer may ask for

void BM_SyncFromOnePeer(benchmark::State& bench) {
  for (auto _ : bench) {
    World world(3);
    TestNode& a = world.node(0);
    TestNode& b = world.node(1);
    TestNode& c = world.node(2);

    // A's chain: the first block's mainchain block deposits 100 coins; each later block spends
    // every coin once, into the next coins.
    std::vector<Coin> coins;
    std::vector<halvern::node::net_task::testing::BlockEvent> deposits;
    for (size_t i = 0; i < kTransactions; ++i) {
      auto [event, coin] = world.deposit(1'000'000);
      deposits.push_back(event);
      coins.push_back(coin);
    }
    std::vector<halvern_types::block::Block> blocks;
    std::vector<halvern_types::Tip> tips;
    for (size_t k = 0; k < kBlocks; ++k) {
      std::vector<halvern::node::net_task::testing::Tx> txs;
      if (k >= 2) {
        for (Coin& coin : coins) {
          const uint64_t value = halvern_types::transaction::get_value(coin.output) - 1;
          txs.push_back(world.wallet().spend({coin}, {value_output(world.wallet().new_address(), value)}));
          coin = output_coin(txs.back(), 0);
        }
      }
      auto [block, tip] = world.build(a, std::move(txs), k == 0 ? deposits : std::vector<halvern::node::net_task::testing::BlockEvent>{});
      if (!reorg_to_tip(a.stores(), tip)) bench.SkipWithError("A did not connect its own block");
      blocks.push_back(std::move(block));
      tips.push_back(tip);
    }

    // Connecting alone, on C.
    const auto connect_start = Clock::now();
    for (size_t k = 0; k < kBlocks; ++k) {
      c.store(blocks[k]);
      reorg_to_tip(c.stores(), tips[k]);
    }
    const double connect_s = std::chrono::duration<double>(Clock::now() - connect_start).count();

    platform::async::Runtime rt(4, 4);
    {
      RunningNode at_a(rt, a);
      RunningNode at_b(rt, b);
      const auto start = Clock::now();
      rt.block_on(at_b.net().connect_peer(halvern_types::net::peer::ResolvedAddress(at_a.net().local_address())));
      const auto deadline = start + std::chrono::minutes(10);
      while (b.tip() != tips.back().block_hash && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const double sync_s = std::chrono::duration<double>(Clock::now() - start).count();
      if (b.tip() != tips.back().block_hash) bench.SkipWithError("B did not reach A's tip in 10 minutes");
      bench.SetIterationTime(sync_s);
      const double blocks_per_s = kBlocks / sync_s;
      bench.counters["blocks_per_s"] = blocks_per_s;
      bench.counters["ceiling"] = kCeiling;
      bench.counters["ratio"] = blocks_per_s / kCeiling;
      bench.counters["connect_s"] = connect_s;
      bench.counters["network_s"] = sync_s - connect_s;
    }
  }
}
BENCHMARK(BM_SyncFromOnePeer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
