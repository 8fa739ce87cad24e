// The game's progression with the game off (no configuration in this program), and the
// counts that work either way.
#include <gtest/gtest.h>

#include "lib/game/progression_test_support.hpp"

namespace halvern::game {
namespace {

using testing::account;
using testing::deposit_event;
using testing::main_hash;
using testing::ProgressionChain;

TEST(ProgressionOff, NothingAdvancesAndGameDepositsAreRefused) {
  ProgressionChain chain;
  chain.extend_to(3);
  auto txn = chain.read();
  EXPECT_FALSE(advance(txn, chain.archive(), chain.state(), main_hash(3), std::nullopt, {}));
  const std::vector<GameDeposit> deposits{{account(1), 5}};
  try {
    advance(txn, chain.archive(), chain.state(), main_hash(3), std::nullopt, deposits);
    ADD_FAILURE() << "advanced with game deposits while the game is off";
  } catch (const AdvanceError& e) {
    ASSERT_EQ(e.kind(), AdvanceError::Kind::State);
    EXPECT_EQ(e.state_error()->kind(), state::Error::Kind::GameDepositsNotActive);
  }
  EXPECT_FALSE(preview(txn, chain.archive(), chain.state(), main_hash(3)));
  EXPECT_FALSE(to_settle(txn, chain.archive(), chain.state(), main_hash(3)));
  EXPECT_FALSE(coin_deposits_active_at_tip(txn, chain.archive(), chain.state()));

  halvern_types::transaction::Authorized<state::Transaction> plain, with_deposit;
  plain.transaction.outputs.push_back(state::testing::value_output({}, 5));
  with_deposit.transaction.outputs.push_back(state::testing::game_deposit_output(5));
  EXPECT_NO_THROW(check_mempool_transaction(txn, chain.archive(), chain.state(), plain));
  EXPECT_THROW(check_mempool_transaction(txn, chain.archive(), chain.state(), with_deposit), AdvanceError);
}

// The wrapper answers for what it carries: an archive failure is ours, a chain-state error keeps
// its own fault.
TEST(ProgressionOff, AdvanceErrorFault) {
  EXPECT_EQ(AdvanceError(archive::Error::db_env()).fault(), state::Fault::Storage);
  EXPECT_EQ(AdvanceError(state::Error(state::Error::Kind::GameDepositOverflow)).fault(), state::Fault::RuleViolation);
  EXPECT_EQ(AdvanceError(state::Error(state::Error::Kind::GameDepositsNotActive)).fault(), state::Fault::Stale);
}

TEST(ProgressionOff, PegWaitingCountsPegBlocksDownToTheTipsL1Block) {
  ProgressionChain chain;
  const halvern_types::WithdrawalBundleEvent bundle{halvern_types::hashes::M6id{}, halvern_types::WithdrawalBundleEventStatus::Submitted};
  // Blocks 1..4100: every block has a deposit; block 4100 only a game deposit, 4099 a bundle
  // event only.
  for (uint32_t h = 1; h <= 4100; ++h) chain.l1(h, {.bmm_commitment = {}, .events = {deposit_event(1)}});
  chain.l1(4100, {.bmm_commitment = {}, .events = {deposit_event(1, account(1))}});
  chain.l1(4099, {.bmm_commitment = {}, .events = {bundle}});
  chain.l1(4098, {.bmm_commitment = {}, .events = {}});
  chain.extend_to(4100);
  {
    auto txn = chain.read();
    // No tip: 4032 blocks from 4100 down (game-only 4100 and empty 4098 not counted).
    EXPECT_EQ(peg_waiting(txn, chain.archive(), chain.state(), main_hash(4100)), 4030u);
    // The walk also ends at a block without block info and at the all-zero hash.
    EXPECT_EQ(peg_waiting(txn, chain.archive(), chain.state(), main_hash(9999)), 0u);
    EXPECT_EQ(peg_waiting(txn, chain.archive(), chain.state(), main_hash(5)), 5u);
  }
  // With a tip whose header names L1 block 4090, blocks 4100 down to 4091 are waiting.
  chain.set_tip(chain.side_block(std::nullopt, 4090, 1, 1), 0);
  auto txn = chain.read();
  EXPECT_EQ(peg_waiting(txn, chain.archive(), chain.state(), main_hash(4100)), 8u);
}

}  // namespace
}  // namespace halvern::game
