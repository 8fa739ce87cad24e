// Three nodes in one program, each with its own data directory and its own loopback address,
// all following one simulated L1 process and connected to each other: blocks and transactions
// travel between them, a restarted node catches up, and an L1 reorganisation that orphans a
// block's commitment moves them all to the same tip, and back once the commitment returns. Every
// wait is bounded; all traffic stays on loopback.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "lib/node/node.hpp"
#include "lib/state/test_support.hpp"
#include "platform/lmdb/test_support.hpp"
#include "tests/support/block_builder.hpp"
#include "tests/support/captured_log.hpp"

namespace halvern::node {
namespace {

using namespace std::chrono_literals;
using halvern_types::net::peer::Ipv4;
using halvern_types::net::peer::SocketAddr;
using quorvel_sim::testing::SimProcess;
using quorvel_sim::testing::TestBlock;
using quorvel_sim::testing::eventually;
using state::testing::Coin;

class NetworkProcess : public ::testing::Test {
 protected:
  static constexpr std::size_t kA = 0, kB = 1, kC = 2;

  NetworkProcess() {
    for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i] = create(i);
    // A dials B and C, B dials C: every pair is connected once.
    connect(kA, kB);
    connect(kA, kC);
    connect(kB, kC);
  }
  ~NetworkProcess() override {
    for (auto& node : nodes) node.reset();
  }

  // Node `i` on its own data directory and its own loopback address (127.0.0.2 and up).
  std::unique_ptr<Node> create(std::size_t i) {
    Settings s;
    s.data_dir = dir.path() / ("node" + std::to_string(i));
    s.net_addr = SocketAddr{Ipv4{127, 0, 0, static_cast<uint8_t>(2 + i)}, 0};
    s.mainchain_timing.restart_pause = 200ms;
    s.net_task_timing.reconnect_delay = 200ms;
    return Node::create(std::move(s), validator, types::proto::mainchain::BlockProducerClient(channel), rt.handle());
  }

  void connect(std::size_t from, std::size_t to) {
    rt.block_on(nodes[from]->connect_peer(nodes[to]->net().local_address()));
  }

  // Whether node `i` follows the simulated L1's tip.
  bool follows_sim(std::size_t i) const {
    const auto tip = quorvel_sim::testing::sim_tip(sim);
    return eventually([&] {
      auto info = nodes[i]->archive().side_tips().get_mainchain_tip(nodes[i]->env().begin_read()).header_info;
      return info && info->block_hash == tip;
    });
  }

  // Whether every node reaches `tip`.
  bool all_reach(const std::optional<BlockHash>& tip) const {
    bool all = true;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const bool reached = eventually([&] { return nodes[i]->try_get_tip() == tip; });
      EXPECT_TRUE(reached) << "node " << i;
      all = all && reached;
    }
    return all;
  }

  // A block on A's tip from A's mempool, BMM-committed and submitted at A; it must become A's tip.
  TestBlock produce() {
    TestBlock block = quorvel_sim::testing::build_block(*nodes[kA], rt, sim);
    EXPECT_TRUE(follows_sim(kA));
    EXPECT_TRUE(rt.block_on(nodes[kA]->submit_block(block.main_block, block.header, block.body)));
    return block;
  }

  // A deposit on the simulated L1, taken over by a block produced at A; the coin it made.
  Coin deposit(uint64_t value) {
    return quorvel_sim::testing::deposit(*nodes[kA], wallet, sim, value, [&] { produce(); });
  }

  state::testing::Wallet wallet;
  SimProcess sim;
  platform::async::Runtime rt{2, 2};
  platform::lmdb::testing::TempDir dir{"quorvel-network"};
  types::proto::mainchain::Channel channel = types::proto::mainchain::Channel::open(sim.url("grpc"));
  types::proto::mainchain::ValidatorClient validator{channel};
  std::array<std::unique_ptr<Node>, 3> nodes;
};

TEST_F(NetworkProcess, BlocksProducedAtOneNodeReachTheOthers) {
  ASSERT_TRUE(eventually([&] {
    for (const auto& node : nodes)
      if (node->get_active_peers().size() != 2) return false;
    return true;
  }));
  for (int i = 0; i < 3; ++i) {
    const TestBlock block = produce();
    ASSERT_TRUE(all_reach(block.header.hash())) << "block " << i;
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i]->try_get_height(), 2u) << "node " << i;
}

TEST_F(NetworkProcess, ATransactionSubmittedAtOneNodeIsMinedAtAnother) {
  const Coin coin = deposit(100'000);
  ASSERT_TRUE(all_reach(nodes[kA]->try_get_tip()));

  Authorized<Transaction> tx = wallet.spend(
      {coin}, {state::testing::value_output(wallet.new_address(), halvern_types::transaction::get_value(coin.output) - 1'000)});
  const auto txid = tx.transaction.txid();
  nodes[kC]->submit_transaction(tx);
  ASSERT_TRUE(eventually([&] { return nodes[kA]->try_get_transaction(txid).has_value(); }));

  const TestBlock block = produce();
  ASSERT_EQ(block.body.transactions.size(), 1u);
  ASSERT_TRUE(all_reach(block.header.hash()));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(i);
    const auto found = nodes[i]->try_get_transaction(txid);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->second, block.header.hash());
    EXPECT_TRUE(nodes[i]->get_all_transactions().empty());
  }
}

TEST_F(NetworkProcess, ARestartedNodeCatchesUpOnItsDataDirectory) {
  ASSERT_TRUE(all_reach(produce().header.hash()));
  nodes[kB].reset();
  produce();
  const TestBlock last = produce();
  EXPECT_TRUE(eventually([&] { return nodes[kC]->try_get_tip() == last.header.hash(); }));

  nodes[kB] = create(kB);
  EXPECT_EQ(nodes[kB]->try_get_height(), 0u);  // what it held before it stopped
  ASSERT_TRUE(all_reach(last.header.hash()));
  EXPECT_EQ(nodes[kB]->try_get_height(), 2u);
}

TEST_F(NetworkProcess, AnL1ReorgOrphaningACommitmentMovesAllToOneTip) {
  const TestBlock first = produce();
  ASSERT_TRUE(all_reach(first.header.hash()));
  const TestBlock second = produce();
  ASSERT_TRUE(all_reach(second.header.hash()));

  // Replace the L1 block that committed `second` (and everything after it) by a longer branch.
  const uint32_t committed = sim.control("block", {{"hash", second.main_block.to_string()}}).at("height").get<uint32_t>();
  sim.control("reorg", {{"height", committed - 1}, {"blocks", 2}});
  ASSERT_TRUE(all_reach(first.header.hash()));
}

// The block whose commitment an L1 reorganisation orphaned is the tip again once a commitment to
// it is back on the L1's active chain: its own L1 block when that branch wins again, or a new
// L1 block that commits it once more, and the first again after that.
TEST_F(NetworkProcess, ABlockOrphanedByAnL1ReorgIsTheTipAgainWhenItsCommitmentReturns) {
  const TestBlock first = produce();
  const TestBlock second = produce();
  ASSERT_TRUE(all_reach(second.header.hash()));
  const MainBlockHash base = second.header.prev_main_hash;  // the L1 block both branches share
  const uint32_t base_height = sim.control("block", {{"hash", base.to_string()}}).at("height").get<uint32_t>();

  // Every node, once it follows the L1 tip, has `second` as its best candidate, committed at
  // `committed`, and reaches it as its tip (its net task may still be handling the events).
  auto all_back_at = [&](const MainBlockHash& committed) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(follows_sim(i));
      const auto best = nodes[i]->archive().side_tips().best_side_tip(nodes[i]->env().begin_read());
      ASSERT_TRUE(best && best->first == second.header.hash() && best->second.main_block_hash == committed);
      ASSERT_TRUE(eventually([&] { return nodes[i]->try_get_tip() == second.header.hash(); }));
    }
  };

  // A longer branch without the commitment takes `second` off; `second`'s own branch, grown
  // longer again, brings it back.
  sim.control("reorg", {{"height", base_height}, {"blocks", 2}});
  ASSERT_TRUE(all_reach(first.header.hash()));
  const nlohmann::json own_branch = sim.control("mine", {{"parent", second.main_block.to_string()}, {"blocks", 2}});
  ASSERT_NO_FATAL_FAILURE(all_back_at(second.main_block));

  // Orphaned again, then committed once more in the first block of a longer branch.
  sim.control("reorg", {{"height", base_height}, {"blocks", 4}});
  ASSERT_TRUE(all_reach(first.header.hash()));
  sim.control("bmm_request", {{"h_star", second.header.hash().to_string()}, {"prev", base.to_string()}, {"bid_sats", 1000}});
  const MainBlockHash recommitted =
      MainBlockHash::parse(sim.control("reorg", {{"height", base_height}, {"blocks", 5}}).at(0).get<std::string>());
  ASSERT_NO_FATAL_FAILURE(all_back_at(recommitted));

  // The first branch wins once more: its own L1 block commits it again.
  sim.control("mine", {{"parent", own_branch.at(1)}, {"blocks", 3}});
  ASSERT_NO_FATAL_FAILURE(all_back_at(second.main_block));
}

}  // namespace
}  // namespace halvern::node
