// The new-tip check and the reaction to mainchain events on real stores, the net task's errors
// as they are shown, and the reconnect delays.
#include <gtest/gtest.h>

#include "lib/node/error/net_task.hpp"
#include "lib/node/net_task/net_task.hpp"
#include "lib/node/net_task/test_support.hpp"

namespace halvern::node::net_task {
namespace {

using error::net_task::Error;
using testing::TestNode;
using testing::World;

TEST(NetTaskErrors, TextsAndCauseChains) {
  // Db shows the storage error itself; Net shows its own text, then the peer network's chain.
  util::db::testing::TempEnv temp;
  auto state = state::State::open(temp.env());
  try {
    try {
      throw util::db::Error::read(state.dbs().tip.raw(), {});
    } catch (const util::db::Error&) {
      error::net_task::rethrow_as(Error::Kind::Db);
    }
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::Db);
    EXPECT_EQ(platform::render_chain(e), std::string("Failed to read from db `tip` at `") + temp.dir().string() + "` ()");
    EXPECT_FALSE(e.state_fault());
    EXPECT_FALSE(e.rejects_data());
  }
  try {
    try {
      throw net::error::Error::db_env();
    } catch (const net::error::Error&) {
      error::net_task::rethrow_as(Error::Kind::Net);
    }
  } catch (const Error& e) {
    EXPECT_TRUE(platform::render_chain(e).starts_with("Net error: Database env error"));
  }
  // Mainchain hashes show byte-reversed.
  const auto hash = testing::main_hash(1);
  EXPECT_EQ(platform::render_chain(error::net_task::MainchainAncestors::block_not_available(hash)),
            "Requested block was not available: " + hash.to_string());
  EXPECT_EQ(hash.to_string().substr(0, 4), "004d");
}

TEST(ReconnectBackoff, DoublesFromTenSecondsUpToTenMinutes) {
  using std::chrono::seconds;
  const std::vector<int> expected = {10, 20, 40, 80, 160, 320, 600, 600, 600};
  for (uint32_t n = 0; n < expected.size(); ++n)
    EXPECT_EQ(reconnect_backoff(n, seconds(10), seconds(600)), seconds(expected[n])) << n;
  EXPECT_EQ(reconnect_backoff(UINT32_MAX, seconds(10), seconds(600)), seconds(600));
}

// Node 0 follows a chain g0..g2 that node 1 built; its bodies reach node 0 as stated per test.
class Events : public ::testing::Test {
 protected:
  Events() : world_(2) {
    for (auto& [block, tip] : world_.extend(builder(), 3)) {
      blocks_.push_back(block);
      tips_.push_back(tip);
    }
  }
  TestNode& tested() { return world_.node(0); }
  TestNode& builder() { return world_.node(1); }

  World world_;
  std::vector<halvern_types::block::Block> blocks_;
  std::vector<Tip> tips_;
};

TEST_F(Events, MainchainEventSwitchesToTheBestCandidateWhoseBodyIsStored) {
  // Nothing stored: no candidate, nothing happens.
  handle_mainchain_block_event(tested().stores());
  EXPECT_EQ(tested().tip(), std::nullopt);
  // Every block stored: the best candidate is g2.
  for (const auto& block : blocks_) tested().store(block);
  handle_mainchain_block_event(tested().stores());
  EXPECT_EQ(tested().tip(), tips_[2].block_hash);
  EXPECT_EQ(tested().snapshot(), builder().snapshot());
  // Again: the same tip is not better, nothing is written.
  handle_mainchain_block_event(tested().stores());
  EXPECT_EQ(tested().tip(), tips_[2].block_hash);
}

TEST_F(Events, AnOrphanedCommitmentTakesItsBlockOffTheChain) {
  auto rewinds = std::make_shared<int>(0);
  tested().count_rewinds(rewinds);
  for (const auto& block : blocks_) tested().store(block);
  handle_mainchain_block_event(tested().stores());
  ASSERT_EQ(tested().tip(), tips_[2].block_hash);
  EXPECT_EQ(*rewinds, 0);
  // The L1 block that committed g2 leaves the mainchain for a branch without it: g1 is the best
  // candidate left, and g2 (still known to the side tips) must not keep the tip.
  world_.disconnect_main();
  world_.next_main(std::nullopt, {});
  handle_mainchain_block_event(tested().stores());
  EXPECT_EQ(tested().tip(), tips_[1].block_hash);
  // Said once committed, so that the peers' verdicts against g2 are forgotten.
  EXPECT_EQ(*rewinds, 1);
}

TEST_F(Events, NewTipMustBeACandidateOnTheFollowedMainchain) {
  tested().store(blocks_[0]);
  // A block that is no candidate.
  EXPECT_FALSE(new_tip_ready(tested().stores(), Tip{blocks_[1].header.hash(), tips_[1].main_block_hash}));
  // A mainchain block this node does not know.
  EXPECT_FALSE(new_tip_ready(tested().stores(), Tip{tips_[0].block_hash, testing::main_hash(999)}));
  EXPECT_EQ(tested().tip(), std::nullopt);
  EXPECT_TRUE(new_tip_ready(tested().stores(), tips_[0]));
  EXPECT_EQ(tested().tip(), tips_[0].block_hash);
}

TEST_F(Events, DisconnectingTheOnlyBlockLeavesNoTipAndNoAccumulator) {
  for (const auto& block : blocks_) tested().store(block);
  ASSERT_TRUE(reorg_to_tip(tested().stores(), tips_[0]));
  {
    auto txn = tested().write();
    disconnect_tip_(txn, tested().archive(), tested().mempool(), tested().state());
    txn.commit();
  }
  EXPECT_EQ(tested().tip(), std::nullopt);
  EXPECT_FALSE(tested().state().dbs().utreexo_accumulator.try_get(tested().read(), util::db::UnitKey{}));
  auto txn = tested().write();
  try {
    disconnect_tip_(txn, tested().archive(), tested().mempool(), tested().state());
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(platform::render_chain(e), "state error: no tip");
  }
}

}  // namespace
}  // namespace halvern::node::net_task
