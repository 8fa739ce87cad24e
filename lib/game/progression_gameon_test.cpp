// The game's progression with the game on: start height 10, anchor at L1 block 6, fork (and
// coin deposits) from L1 height 12.
#include <gtest/gtest.h>

#include "lib/game/config.hpp"
#include "lib/game/game_hash.hpp"
#include "lib/game/progression_test_support.hpp"
#include "lib/net/peer/answers.hpp"

namespace halvern::game {
namespace {

using testing::account;
using testing::deposit_event;
using testing::main_hash;
using testing::ProgressionChain;

// The tests below write the heights 10, 11 and 12 as literals, so a change here or to the anchor
// and fork height means reworking their expected games.
constexpr uint32_t kStart = 10;

// The configuration is shared by the whole program, while each test gets a new fixture and so an
// empty chain of its own.
class ProgressionOn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Config wanted;
    wanted.start_height = kStart;
    wanted.anchor = main_hash(6);
    wanted.fork_height = 12;
    (void)set_config(wanted);
    // The result of set_config is dropped because this comparison decides: a configuration set
    // earlier passes if it equals the wanted one and fails the suite otherwise.
    ASSERT_EQ(*config(), wanted) << "another configuration was set first";
  }

  // Opens its own read transaction, so it sees whatever the test has committed so far. A game that
  // is off would surface as an exception from value().
  Advance advance_at(uint32_t main, std::optional<SideHash> prev = std::nullopt,
                     std::vector<GameDeposit> deposits = {}) {
    auto txn = chain_.read();
    return advance(txn, chain_.archive(), chain_.state(), main_hash(main), prev, deposits).value();
  }

  ProgressionChain chain_;
};

TEST_F(ProgressionOn, NoL1BlockIsProcessedAtHeightZeroOrAtMostOneAboveTheGame) {
  chain_.extend_to(12);
  const Game start = *initial();
  const std::vector<GameDeposit> deposits{{account(1), 7}};
  // Below the activation height the body's game deposits are refused.
  try {
    advance_at(10, std::nullopt, deposits);
    ADD_FAILURE() << "game deposits below the activation height";
  } catch (const AdvanceError& e) {
    EXPECT_EQ(e.state_error()->kind(), state::Error::Kind::GameDepositsNotActive);
  }
  // Block 0 has no parent, and the parents of 9 and 10 lie at heights 8 and 9, below the start
  // height, so the game must stay the initial one.
  for (uint32_t main : {0u, 9u, 10u}) {
    SCOPED_TRACE(main);
    const Advance a = advance_at(main);
    EXPECT_EQ(a.game, start);
    EXPECT_TRUE(a.payouts.empty());
  }
  // From the activation height on, the body's deposits are credited after the L1 blocks.
  chain_.extend_to(13);
  // A block naming 12 covers L1 blocks 10 and 11. Each passes empty with its own on_bmm call, and
  // the body's deposit of 7 comes last; crediting it earlier would be a different sequence.
  Game processed = start;
  processed.process_empty(10);
  processed.on_bmm(std::nullopt);
  processed.process_empty(11);
  processed.on_bmm(std::nullopt);
  processed.deposit(account(1), 7);
  EXPECT_EQ(advance_at(12, std::nullopt, deposits).game, processed);
  EXPECT_EQ(advance_at(12, std::nullopt, deposits).game_hash(), game_hash(processed));
  // A deposit past the account's 64-bit balance.
  const std::vector<GameDeposit> overflowing{{account(1), 7}, {account(1), UINT64_MAX - 6}};
  try {
    // 7 + (UINT64_MAX - 6) is one more than 64 bits hold, so the second deposit to the same
    // account must fail the whole advance.
    advance_at(12, std::nullopt, overflowing);
    ADD_FAILURE() << "balance overflow";
  } catch (const AdvanceError& e) {
    EXPECT_EQ(e.state_error()->kind(), state::Error::Kind::GameDepositOverflow);
  }
}

TEST_F(ProgressionOn, TheStartBlockCreditsGameDepositsBackToTheAnchor) {
  chain_.l1(5, {.bmm_commitment = {}, .events = {deposit_event(1, account(5))}});
  chain_.l1(6, {.bmm_commitment = {}, .events = {deposit_event(2, account(6))}});  // the anchor
  // The second event names no game account, so its 100 must not appear in the expected game.
  chain_.l1(7, {.bmm_commitment = {}, .events = {deposit_event(3, account(7)), deposit_event(100)}});
  chain_.l1(9, {.bmm_commitment = {}, .events = {deposit_event(4, account(9))}});
  chain_.l1(10, {.bmm_commitment = {}, .events = {deposit_event(5, account(10))}});
  chain_.extend_to(11);
  Game expected = *initial();
  // The deposits of blocks 7 to 10 are in the accounts before block 10 itself is processed. The
  // anchor, block 6, is an exclusive bound: its deposit and that of block 5 stay out.
  expected.deposit(account(9), 4);
  expected.deposit(account(7), 3);
  expected.deposit(account(10), 5);
  expected.process_empty(10);
  expected.on_bmm(std::nullopt);
  EXPECT_EQ(advance_at(11).game, expected);
  EXPECT_FALSE(expected.accounts.contains(account(6)));
  EXPECT_FALSE(expected.accounts.contains(account(5)));
}

TEST_F(ProgressionOn, AnL1GameDepositPastTheBalanceIsAnErrorNotAStop) {
  // The salts 1 and 2 give the two deposits different outpoints. The first fills the account to
  // UINT64_MAX and the second, of 1, overflows it.
  chain_.l1(10, {.bmm_commitment = {}, .events = {deposit_event(UINT64_MAX, account(1), 1),
                                                  deposit_event(1, account(1), 2)}});
  chain_.extend_to(11);
  try {
    advance_at(11);
    ADD_FAILURE() << "balance overflow";
  } catch (const AdvanceError& e) {
    EXPECT_EQ(e.state_error()->kind(), state::Error::Kind::GameDepositOverflow);
  }
}

TEST_F(ProgressionOn, BlocksWithOneTransactionPassEmptyOthersRunTheirBatch) {
  // With n_tx 1 the block passes empty even though an entry is stored. The same entry under n_tx 2
  // makes the block run a batch, which comes out empty because the entry does not decode.
  const MainGameData stored_entries{.n_tx = 1, .entries = {{0x01, 0x02}}, .bmm_bid = std::nullopt};
  const MainGameData undecodable{.n_tx = 2, .entries = {{0x01, 0x02}}, .bmm_bid = std::nullopt};
  chain_.l1(10, {}, stored_entries);
  chain_.l1(11, {}, undecodable);
  chain_.extend_to(12);
  Game expected = *initial();
  expected.process_empty(10);
  expected.on_bmm(std::nullopt);
  const uint32_t clock_before_batch = expected.clock;
  (void)expected.process_batch(11, {}, fork());
  expected.on_bmm(std::nullopt);
  // Makes sure the empty batch moves the clock, so that an advance which skipped it could not
  // match the expected game.
  ASSERT_NE(expected.clock, clock_before_batch);
  EXPECT_EQ(advance_at(12).game, expected);
}

TEST_F(ProgressionOn, TheBlockBonusNeedsACommitmentOnTheBaseBranchAndABid) {
  // Sidechain blocks c <- d on one branch, e on another; the same on every fresh chain below.
  chain_.extend_to(3);
  // The hashes taken here stay valid on the fresh chains because side_block is called there with
  // the same arguments, which yields the same headers.
  const SideHash c = chain_.side_block(std::nullopt, 3, 0xc1, 1);
  const SideHash d = chain_.side_block(c, 3, 0xd1, 2);
  const SideHash e = chain_.side_block(std::nullopt, 3, 0xe1, 3);
  // No header is stored under this hash on any of the chains.
  const SideHash unknown = archive::testing::side_hash(0x99);
  const uint64_t bid = quorvel_core::params::Params{}.min_bid;  // the least bid that counts
  struct Case {
    std::string name;
    std::optional<SideHash> commitment;
    std::optional<uint64_t> bid;
    std::optional<SideHash> base;
    bool bonus;
  };
  const Case cases[] = {
      {"commitment to the base's parent", c, bid, d, true},
      {"commitment to the base itself", d, bid, d, true},
      {"commitment outside the base's branch", e, bid, d, false},
      {"no bid", c, std::nullopt, d, false},
      {"unknown header", unknown, bid, d, false},
      {"no base", c, bid, std::nullopt, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case runs the start block with its own commitment on a fresh chain.
    ProgressionChain fresh;
    fresh.extend_to(3);
    fresh.side_block(std::nullopt, 3, 0xc1, 1);
    fresh.side_block(c, 3, 0xd1, 2);
    fresh.side_block(std::nullopt, 3, 0xe1, 3);
    // The commitment and bid must be registered before extend_to reaches block 10, since that is
    // when they are written to the archive.
    fresh.l1(10, {.bmm_commitment = k.commitment, .events = {}}, {.n_tx = 1, .entries = {}, .bmm_bid = k.bid});
    fresh.extend_to(11);
    auto read = fresh.read();
    // No game is stored for the base, so the run begins at the initial game and block 10 is the
    // one L1 block processed.
    const Advance got = advance(read, fresh.archive(), fresh.state(), main_hash(11), k.base, {}).value();
    Game with_bonus = *initial(), without = *initial();
    with_bonus.process_empty(10);
    without.process_empty(10);
    // The bonus goes to the producer of the committed block, not of the base: with base d, a
    // commitment to c credits 0xc1. In the cases without a bonus this value is not compared.
    const uint8_t producer = k.commitment == c ? 0xc1 : 0xd1;
    with_bonus.on_bmm(quorvel_core::game::BmmBid{.producer = {producer}, .bid = bid});
    without.on_bmm(std::nullopt);
    // If the bonus left the game unchanged, the cases could not tell the two outcomes apart.
    ASSERT_NE(with_bonus, without);
    EXPECT_EQ(got.game, k.bonus ? with_bonus : without);
  }
}

TEST_F(ProgressionOn, CountsAndCoinDepositsAtTheTip) {
  chain_.l1(11, {.bmm_commitment = {}, .events = {deposit_event(1, account(1))}});
  chain_.l1(12, {}, {.n_tx = 2, .entries = {{0x05}}, .bmm_bid = std::nullopt});
  chain_.extend_to(14);
  {
    auto txn = chain_.read();
    // Without a snapshot the start block counts although it carries nothing; 11 has a game
    // deposit; 12's entry does not decode; 13 is the block named's own.
    EXPECT_EQ(to_settle(txn, chain_.archive(), chain_.state(), main_hash(14)), 2u);
    EXPECT_FALSE(coin_deposits_active_at_tip(txn, chain_.archive(), chain_.state()));
    // Unlike advance, preview also processes the block it is given, hence height 12 here. The
    // balance of 1 comes from the deposit in block 11.
    const auto [game, payouts] = preview(txn, chain_.archive(), chain_.state(), main_hash(12)).value();
    EXPECT_EQ(game.height, 12u);
    EXPECT_EQ(game.balance(account(1)), 1u);
  }
  // A tip whose header names L1 block 12, the activation height.
  chain_.set_tip(chain_.side_block(std::nullopt, 12, 1, 9), 0);
  // A new read transaction is needed: an LMDB reader keeps the snapshot from its start and would
  // not see the tip just set.
  auto txn = chain_.read();
  EXPECT_TRUE(coin_deposits_active_at_tip(txn, chain_.archive(), chain_.state()));
  halvern_types::transaction::Authorized<state::Transaction> with_deposit;
  with_deposit.transaction.outputs.push_back(state::testing::game_deposit_output(5));
  EXPECT_NO_THROW(check_mempool_transaction(txn, chain_.archive(), chain_.state(), with_deposit));
}

TEST_F(ProgressionOn, APushedDepositIsRefusedAsNotActiveWhenTheTipsL1BlockCannotBeRead) {
  namespace st = state::testing;
  st::Wallet wallet;
  const st::Coin coin{st::outpoint::Regular{halvern_types::hashes::Txid(halvern_types::hashes::Hash{0xc0}), 0},
                      st::value_output(wallet.new_address(), 10)};
  {
    // The block scope ends this write transaction before set_tip begins another, as LMDB allows
    // one writer at a time.
    auto txn = chain_.write();
    chain_.state().dbs().utxos.put(txn, state::OutPointKey(coin.outpoint), coin.output);
    txn.commit();
  }
  // A tip whose header the archive does not hold: the activation of coin deposits cannot be read.
  chain_.set_tip(SideHash(halvern_types::hashes::Hash{0x7e}), 0);
  const auto pushed = wallet.spend({coin}, {st::game_deposit_output(5)});
  const net::peer::ConnectionContext ctx{.env = chain_.env(),
                                         .archive = chain_.archive(),
                                         .resolved_peer_addr = {},
                                         .state = chain_.state(),
                                         .batch_verification_key = {},
                                         .network_magic = 0};

  const std::optional<net::peer::Refusal> refusal = net::peer::judge_pushed_transaction(ctx, pushed);
  ASSERT_TRUE(refusal);
  // The tip's header is missing from our own archive, so the peer that pushed the transaction must
  // not be blamed.
  EXPECT_FALSE(refusal->sender_wrong);
  try {
    // The refusal must carry the state error itself. AdvanceError does not derive from
    // state::Error, so a wrapped one would land in the catch-all and fail the test.
    std::rethrow_exception(refusal->error);
  } catch (const state::Error& e) {
    EXPECT_EQ(e.kind(), state::Error::Kind::GameDepositsNotActive);
  } catch (...) {
    ADD_FAILURE() << "refused with " << platform::render_chain(std::current_exception());
  }
}

}  // namespace
}  // namespace halvern::game
