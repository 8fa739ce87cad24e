// Chain switching on real stores: a switch to a heavier branch ends where a node that only saw
// that branch stands; a block that breaks a rule stops the switch at the block before it; a
// storage failure deletes nothing.
#include "lib/node/net_task/reorg.hpp"

#include <gtest/gtest.h>

#include "lib/node/net_task/test_support.hpp"

namespace halvern::node::net_task {
namespace {

using testing::TestNode;
using testing::World;
using testing::Tx;
using halvern_types::block::Block;
using halvern_types::hashes::BlockHash;
using error::net_task::Error;
using state::testing::value_output;

// Switches `node` to each tip in turn; each switch must succeed.
void follow(TestNode& node, const std::vector<Tip>& tips) {
  for (const Tip& tip : tips) ASSERT_TRUE(reorg_to_tip(node.stores(), tip));
}

// World of two nodes: 0 is the node under test, 1 only ever sees the heavier branch. Both hold
// a common start c0, c1 (c0's mainchain block brings three deposits, applied by c1).
class Switching : public ::testing::Test {
 protected:
  explicit Switching(mempool::Limits limits = {}) : world_(2, limits) {
    auto [e1, coin1] = world_.deposit(1000);
    auto [e2, coin2] = world_.deposit(2000);
    auto [e3, coin3] = world_.deposit(3000);
    coins_ = {coin1, coin2, coin3};
    auto c0 = world_.build(fresh(), {}, {e1, e2, e3}, {&tested()});
    follow_both(c0.second);
    auto c1 = world_.build(fresh(), {}, {}, {&tested()});
    follow_both(c1.second);
    common_ = c1.second;
  }

  TestNode& tested() { return world_.node(0); }
  TestNode& fresh() { return world_.node(1); }
  void follow_both(const Tip& tip) {
    follow(tested(), {tip});
    follow(fresh(), {tip});
  }
  Tx spend(size_t coin, uint64_t fee = 10) {
    const auto& c = coins_.at(coin);
    return world_.wallet().spend({c}, {value_output(world_.wallet().new_address(), 0 + get(c) - fee)});
  }
  static uint64_t get(const state::testing::Coin& c) { return halvern_types::transaction::get_value(c.output); }

  World world_;
  std::vector<state::testing::Coin> coins_;
  Tip common_;
};

TEST_F(Switching, HeavierBranchLeavesTheStoresOfANodeThatOnlySawIt) {
  // Branch A on the tested node: a2 (tx1), a3 (tx2), a4 (tx3); a4's own mainchain block brings
  // a deposit that only the branch after it applies.
  const Tx tx1 = spend(0), tx2 = spend(1), tx3 = spend(2);
  auto rewinds = std::make_shared<int>(0);
  tested().count_rewinds(rewinds);
  auto [late_deposit, late_coin] = world_.deposit(500);
  (void)late_coin;
  std::vector<Tip> a;
  for (const auto& [txs, events] : std::vector<std::pair<std::vector<Tx>, std::vector<testing::BlockEvent>>>{
           {{tx1}, {}}, {{tx2}, {late_deposit}}, {{tx3}, {}}}) {
    auto built = world_.build(tested(), txs, events);
    follow(tested(), {built.second});
    a.push_back(built.second);
  }
  ASSERT_EQ(tested().tip(), a.back().block_hash);
  EXPECT_EQ(*rewinds, 0);  // only moved forward

  // Branch B, built on the fresh node from c1: b2, b3 (tx2 again), b4 (tx4, a conflicting
  // spend of tx3's coin), b5, b6.
  const Tx tx4 = spend(2, 20);
  std::vector<Tip> b;
  for (const auto& txs : std::vector<std::vector<Tx>>{{}, {tx2}, {tx4}, {}, {}}) {
    auto built = world_.build(fresh(), txs, {}, {&tested()});
    follow(fresh(), {built.second});
    b.push_back(built.second);
  }

  EXPECT_TRUE(reorg_to_tip(tested().stores(), b.back()));
  EXPECT_EQ(tested().tip(), b.back().block_hash);
  EXPECT_EQ(tested().snapshot(), fresh().snapshot());
  EXPECT_EQ(*rewinds, 1);  // said once for the whole switch, whatever its commits
  // tx2 is in the new branch and tx3 lost its coin to tx4: only tx1 is waiting.
  EXPECT_EQ(tested().mempool_txids(), std::vector{tx1.transaction.txid()});
  {
    // Its proof holds against the new tip.
    auto txn = tested().read();
    auto pooled = tested().mempool().take_all(txn).at(0);
    EXPECT_NO_THROW(tested().state().validate_transaction(txn, state::testing::kBatchKey, pooled));
  }

  // Back to A's tip: it is not better now, nothing changes.
  const auto before = tested().snapshot();
  EXPECT_FALSE(reorg_to_tip(tested().stores(), a.back()));
  EXPECT_FALSE(reorg_to_tip(tested().stores(), b.back()));
  EXPECT_EQ(tested().snapshot(), before);
  EXPECT_EQ(*rewinds, 1);
}

// The environment does not sync on commit; a switch flushes it before it returns, so no page of
// the new tip waits in memory for the kernel's writeback.
TEST_F(Switching, ASwitchLeavesNothingUnflushed) {
  const auto built = world_.build(tested(), {spend(0)}, {});
  ASSERT_TRUE(reorg_to_tip(tested().stores(), built.second));
  EXPECT_EQ(testing::dirty_kib(tested().dir() / "data.mdb"), 0u);
}

TEST_F(Switching, MissingBodyInTheBranchFailsBeforeAnythingChanges) {
  std::vector<Tip> b;
  std::vector<Block> blocks;
  for (int i = 0; i < 3; ++i) {
    auto built = world_.build(fresh(), {});
    follow(fresh(), {built.second});
    b.push_back(built.second);
    blocks.push_back(built.first);
  }
  // The tested node knows the headers of all three but the body of the middle one is missing.
  for (size_t i = 0; i < blocks.size(); ++i) {
    auto txn = tested().write();
    tested().archive().put_header(txn, blocks[i].header);
    if (i != 1) tested().archive().put_body(txn, blocks[i].header.hash(), blocks[i].body);
    txn.commit();
  }
  const auto before = tested().snapshot();
  try {
    reorg_to_tip(tested().stores(), b.back());
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::Archive);
    EXPECT_EQ(platform::render_chain(e), "archive error: no block body with hash " + b[1].block_hash.to_string());
  }
  EXPECT_EQ(tested().snapshot(), before);
}

// The tested node's mempool holds one transaction at most.
class SmallPool : public Switching {
 protected:
  SmallPool() : Switching(mempool::Limits{.transactions = 1}) {}
};

TEST_F(SmallPool, TransactionsAFullPoolRefusesAreDroppedNotTheSwitch) {
  const Tx tx1 = spend(0), tx2 = spend(1);
  auto a2 = world_.build(tested(), {tx1, tx2});
  follow(tested(), {a2.second});
  std::vector<Tip> b;
  for (int i = 0; i < 2; ++i) {
    auto built = world_.build(fresh(), {}, {}, {&tested()});
    follow(fresh(), {built.second});
    b.push_back(built.second);
  }
  EXPECT_TRUE(reorg_to_tip(tested().stores(), b.back()));
  EXPECT_EQ(tested().tip(), b.back().block_hash);
  // The last transaction goes back first; the pool is then full.
  const auto body_order = a2.first.body.authorized_transactions();
  EXPECT_EQ(tested().mempool_txids(), std::vector{body_order.back().transaction.txid()});
}

// Branches whose third block carries a transaction with a bad signature: the builder applies it
// without checks so that the blocks after it can be built.
class BrokenBranch : public Switching {
 protected:
  void SetUp() override {
    TestNode& builder = fresh();
    for (int i = 0; i < 5; ++i) {
      std::vector<Tx> txs;
      if (i == 2) {
        txs.push_back(spend(0));
        world_.wallet().sign(txs.back(), {world_.wallet().new_address()});  // a stranger's key
      }
      auto [block, tip] = world_.build(builder, txs, {}, {&tested()});
      if (i == 2) {
        auto txn = builder.write();
        builder.state().connect_block(txn, block.header, block.body);
        txn.commit();
      } else {
        follow(builder, {tip});
      }
      branch_.push_back(tip);
    }
  }
  std::vector<Tip> branch_;
};

TEST_F(BrokenBranch, RuleViolationStopsAtTheBlockBeforeAndDeletesOnlyItsBody) {
  try {
    reorg_to_tip(tested().stores(), branch_.back());
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.state_fault(), state::Fault::RuleViolation);
    EXPECT_TRUE(e.rejects_data());
    ASSERT_NE(error::net_task::state_error(e), nullptr);
    EXPECT_EQ(error::net_task::state_error(e)->kind(), state::Error::Kind::WrongPubKeyForAddress);
  }
  EXPECT_EQ(tested().tip(), branch_[1].block_hash);
  EXPECT_FALSE(tested().has_body(branch_[2].block_hash));
  for (size_t i : {0u, 1u, 3u, 4u}) EXPECT_TRUE(tested().has_body(branch_[i].block_hash)) << i;
}

TEST_F(BrokenBranch, StorageFailureDeletesNothing) {
  const BlockHash failing = branch_[1].block_hash;
  tested().set_before_connect([&](const BlockHash& block) {
    if (block != failing) return;
    try {
      throw util::db::Error::read(tested().state().dbs().utxos.raw(), {});
    } catch (const util::db::Error& e) {
      platform::rethrow_transparent(state::Error::transparent(state::Error::Kind::Db, e));
    }
  });
  try {
    reorg_to_tip(tested().stores(), branch_.back());
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::State);
    EXPECT_EQ(e.state_fault(), state::Fault::Storage);
    EXPECT_FALSE(e.rejects_data());
  }
  EXPECT_EQ(tested().tip(), branch_[0].block_hash);
  for (const Tip& tip : branch_) EXPECT_TRUE(tested().has_body(tip.block_hash));
}

}  // namespace
}  // namespace halvern::node::net_task
