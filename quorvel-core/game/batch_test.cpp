/*
 * Runs signed entries through a game batch by batch and checks prices, pools, balances, rejections
 * and round ends to the sat. The fixture creates a game at a fixed height; tests fund players with
 * deposits, sign entries with the helpers and feed them in at the next height, using empty batches
 * to move the clock towards the deadline. Derived fixtures change one parameter each. Several
 * tests write game fields directly to reach a state quickly, and the last ones exercise the
 * producer bonus, which is separate from the batches.
 */
#include <gtest/gtest.h>

#include <functional>

#include "quorvel-core/game/game.hpp"

namespace quorvel_core::game {
namespace {

using entry::Cashout;
using entry::KeyPair;

// One sat in the fixed-point unit of the accumulator and of account debts, which count in 2^-32
// sat.
constexpr u128 kUnit = u128{1} << 32;
constexpr uint32_t kStart = 1'000;

// The same number gives the same key in each run. The order of the resulting x-only keys need not
// follow the numbers, so tests that depend on key order build their expectations through a map.
KeyPair player_key(uint8_t n) {
  std::array<uint8_t, 32> secret{};
  secret[0] = 0x11;
  secret[31] = n;
  return *KeyPair::from_secret(secret);
}

// Only a platform::Fatal is caught; another exception escapes and fails the test. The fallback
// text makes a missing fatal show up as a plain string mismatch.
std::string fatal_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const platform::Fatal& e) {
    return e.message();
  }
  return "no fatal";
}

std::vector<Reject> reasons(const BatchOutcome& out) {
  std::vector<Reject> r;
  for (const auto& [e, why] : out.rejected) r.push_back(why);
  return r;
}

class BatchTest : public ::testing::Test {
 protected:
  BatchTest() : BatchTest(Params{}) {}
  explicit BatchTest(const Params& params) : game(Game::create(params, domain(), kStart)) {}

  // Static, so the constructor can call it while the members are still being set up. Entries must
  // be signed for this same domain or the batch refuses them as BadSignature.
  static Domain domain() {
    Domain d;
    d.anchor.fill(0x5a);
    d.slot = 88;
    return d;
  }

  Entry buy(const KeyPair& k, uint32_t round, uint16_t keys, uint64_t max_price, uint64_t nonce,
            uint32_t expires = 10'000) const {
    return Entry::buy(k, domain(), round, keys, max_price, nonce, expires);
  }
  // An amount of 0 asks for the whole balance. The destination is one repeated byte, enough to
  // make two otherwise equal cashouts differ in their payload.
  Entry cashout(const KeyPair& k, uint64_t amount, uint64_t nonce, uint8_t dest = 0xd0) const {
    entry::Dest d{};
    d.fill(dest);
    return Entry::cashout(k, domain(), amount, d, nonce, 10'000);
  }
  // Takes the height from the game, so the height check holds even after process_empty. It passes
  // the fixture's fork, so a change to that member affects the batches that follow.
  BatchOutcome batch(const std::vector<Entry>& entries = {}) {
    return game.process_batch(game.height + 1, entries, fork);
  }
  // Empty batches up to (not including) the one with clock value `clock`.
  void run_until(uint32_t clock) {
    while (game.clock + 1 < clock) batch();
  }

  KeyPair a = player_key(1), b = player_key(2), c = player_key(3);
  Fork fork;
  Game game;
};

// Follows two buyers from the first batch to the payout, comparing total() with its starting value
// along the way: sats may move between balances, pools and pending dividends, but none may appear
// or vanish.
TEST_F(BatchTest, WorkedExampleOverOneRound) {
  game.deposit(a.xonly(), 5'000'000);
  game.deposit(b.xonly(), 2'020'000);
  const u128 total = game.total();

  const Entry a_buy = buy(a, 1, 2, 1'000'000, 1, 10);
  const BatchOutcome first = batch({a_buy});
  EXPECT_EQ(first.accepted, std::vector<Entry>{a_buy});
  EXPECT_TRUE(first.rejected.empty());
  EXPECT_EQ(first.clock, 1u);
  EXPECT_EQ(first.height, kStart);
  EXPECT_EQ(first.price, 1'000'000u);
  EXPECT_EQ(first.left, 144u);
  EXPECT_FALSE(first.round_end);
  EXPECT_EQ(game.accounts.at(a.xonly()).balance, 3'000'000u);
  // The spend is 2 × 1,000,000; a quarter, 500,000, goes to the streak pool and another quarter is
  // the dividend share.
  EXPECT_EQ(game.streak_pool, 500'000u);
  EXPECT_EQ(game.pot, 1'500'000u);  // no keys yet: the dividends go to the pot
  EXPECT_EQ(game.accounts.at(a.xonly()).keys, 2u);
  EXPECT_EQ(game.total_keys, 2u);
  // The buy does not extend the round: min(1 + 144, max(145, 1 + 6)) = 145.
  EXPECT_EQ(game.deadline, 145u);
  EXPECT_EQ(game.price, 1'010'000u);
  EXPECT_EQ(game.last_buy, (LastBuy{.height = kStart, .buyers = {{a.xonly(), 2}}}));
  EXPECT_EQ(game.accounts.at(a.xonly()).nonce, 1u);
  EXPECT_EQ(game.total(), total);

  const Entry b_buy = buy(b, 1, 2, 1'010'000, 1);
  const BatchOutcome second = batch({b_buy});
  EXPECT_EQ(second.accepted, std::vector<Entry>{b_buy});
  EXPECT_EQ(second.clock, 2u);
  EXPECT_EQ(second.price, 1'010'000u);
  EXPECT_EQ(second.left, 143u);
  EXPECT_EQ(game.accounts.at(b.xonly()).balance, 0u);
  EXPECT_EQ(game.streak_pool, 1'005'000u);
  EXPECT_EQ(game.pot, 2'510'000u);
  // A quarter of the 2,020,000 spent is 505,000 in dividends, shared by the 2 keys held before
  // this batch: 252,500 sats per key.
  EXPECT_EQ(game.acc, 252'500 * kUnit);
  EXPECT_EQ(game.div_in, 505'000u);
  // B's 2 new keys start with a debt of 2 × 252,500 sats, which cancels the dividends accumulated
  // before they existed.
  EXPECT_EQ(game.accounts.at(b.xonly()).debt, 505'000 * kUnit);
  EXPECT_EQ(game.total_keys, 4u);
  EXPECT_EQ(game.price, 1'020'100u);
  EXPECT_EQ(game.last_buy, (LastBuy{.height = kStart + 1, .buyers = {{b.xonly(), 2}}}));
  // balance() adds the pending 505,000 to the stored 3,000,000 without settling the account.
  EXPECT_EQ(game.balance(a.xonly()), 3'505'000u);
  EXPECT_EQ(game.balance(b.xonly()), 0u);
  EXPECT_EQ(game.total(), total);

  // Stops after clock 145, which equals the deadline. The round ends only when the clock exceeds
  // it, so round 1 is still running here.
  run_until(146);
  EXPECT_EQ(game.clock, 145u);
  EXPECT_EQ(game.round, 1u);
  const BatchOutcome end = batch();
  ASSERT_TRUE(end.round_end);
  // The jackpot is 75% of the 2,510,000 pot, 1,882,500, and B takes it all as the sole buyer of
  // the latest batch with buys. The other 627,500 stay in the pot for round 2.
  EXPECT_EQ(*end.round_end, (RoundEnd{.round = 1,
                                      .winners = {{b.xonly(), 1'882'500}},
                                      .last_buy_height = kStart + 1,
                                      .pot = 627'500,
                                      .rolled = 0}));
  // The round end settles A's 505,000 dividends into the balance and then clears keys and debt,
  // while the nonce survives, so entries of an earlier round cannot apply again.
  EXPECT_EQ(game.accounts.at(a.xonly()), (Account{.balance = 3'505'000, .keys = 0, .nonce = 1}));
  EXPECT_EQ(game.accounts.at(b.xonly()), (Account{.balance = 1'882'500, .keys = 0, .nonce = 1}));
  EXPECT_EQ(game.pot, 627'500u);
  EXPECT_EQ(game.streak_pool, 1'005'000u);
  EXPECT_EQ(game.round, 2u);
  // The new deadline counts from the batch that ended the round: 146 + 144 = 290.
  EXPECT_EQ(game.deadline, 290u);
  EXPECT_EQ(game.price, 1'000'000u);
  EXPECT_EQ(game.total_keys, 0u);
  EXPECT_EQ(game.acc, u128{0});
  EXPECT_EQ(game.div_in, 0u);
  EXPECT_EQ(game.div_out, 0u);
  EXPECT_FALSE(game.last_buy);
  EXPECT_EQ(game.total(), total);
}

TEST_F(BatchTest, RoundWithoutBuysRollsThePotIntoTheStreakPool) {
  // Sets the pools directly; with no buy there is no last_buy, so the round end has nobody to pay.
  game.pot = 1'000;
  game.streak_pool = 10;
  run_until(146);
  const BatchOutcome end = batch();
  ASSERT_TRUE(end.round_end);
  EXPECT_EQ(
      *end.round_end,
      (RoundEnd{
          .round = 1, .winners = {}, .last_buy_height = std::nullopt, .pot = 0, .rolled = 1'000}));
  EXPECT_EQ(game.pot, 0u);
  EXPECT_EQ(game.streak_pool, 1'010u);
}

class JackpotTest : public BatchTest {
 protected:
  // A price one sat off a round number makes the splits leave remainders, so the rounding becomes
  // visible.
  static Params odd_price() {
    Params p;
    p.start_price = 1'000'001;
    return p;
  }
  JackpotTest() : BatchTest(odd_price()) {}
};

TEST_F(JackpotTest, SharesFollowTheLastBuysAndTheRemainderStaysInThePot) {
  game.deposit(a.xonly(), 5'000'000);
  game.deposit(b.xonly(), 5'000'000);
  batch({buy(a, 1, 1, 1'000'001, 1), buy(b, 1, 2, 1'000'001, 1)});
  // U = 3,000,003: dividends and streak 750,000 each, the pot the rest plus the dividends.
  EXPECT_EQ(game.pot, 2'250'003u);
  run_until(146);
  const BatchOutcome end = batch();
  ASSERT_TRUE(end.round_end);
  // J = 1,687,502: A gets ⌊J/3⌋, B ⌊2J/3⌋, one sat stays.
  std::map<XOnlyKey, uint64_t> shares = {{a.xonly(), 562'500}, {b.xonly(), 1'125'001}};
  const std::vector<std::pair<XOnlyKey, uint64_t>> winners(shares.begin(), shares.end());
  EXPECT_EQ(end.round_end->winners, winners);
  EXPECT_EQ(end.round_end->pot, 562'502u);
  EXPECT_EQ(game.pot, 562'502u);
  // A paid 1,000,001 of the 5,000,000 deposited. The account earned no dividends, because no keys
  // existed before the only batch with buys.
  EXPECT_EQ(game.accounts.at(a.xonly()).balance, 4'000'000u - 1 + 562'500);
}

TEST_F(BatchTest, FirstPassChecks) {
  // Enough for all the accepted entries together, about 1,001,000,001 sats, so no refusal here can
  // come from lack of funds.
  game.deposit(a.xonly(), 2'000'000'000);
  game.clock = 9;  // the batch has clock 10
  // The player is swapped after signing, so the signature no longer belongs to the key it is
  // checked against.
  Entry foreign_key = buy(a, 1, 1, 1'000'000, 20);
  foreign_key.player = b.xonly();
  Entry off_curve = buy(a, 1, 1, 1'000'000, 21);
  off_curve.player = XOnlyKey{};
  off_curve.player[31] = 5;
  const Entry other_domain =
      Entry::buy(a, Domain{.anchor = domain().anchor, .slot = 89}, 1, 1, 1'000'000, 22, 10'000);
  // Nonces rise down the list. Accepted entries come out in nonce order and first-pass refusals in
  // posted order, so both expected lists can be read straight off the table.
  const std::vector<std::pair<Entry, std::optional<Reject>>> cases = {
      {buy(a, 1, 1, 1'000'000, 1, 10), std::nullopt},  // expires at this clock value
      {buy(a, 1, 1, 1'000'000, 2, 9), Reject::Expired},
      {cashout(a, 1, 3), std::nullopt},
      {buy(a, 2, 1, 1'000'000, 4), Reject::WrongRound},
      {buy(a, 0, 1, 1'000'000, 5), Reject::WrongRound},
      {buy(a, 1, 1'000, 1'000'000, 6), std::nullopt},
      {buy(a, 1, 1'001, 1'000'000, 7), Reject::BadKeys},
      {buy(a, 1, 0, 1'000'000, 8), Reject::BadKeys},
      {buy(a, 1, 1, 999'999, 9), Reject::PriceAboveMax},
      {buy(a, 2, 0, 0, 10, 0), Reject::Expired},  // the first failing check wins
      {buy(a, 1, 0, 0, 11), Reject::BadKeys},
      {foreign_key, Reject::BadSignature},
      {off_curve, Reject::BadSignature},
      {other_domain, Reject::BadSignature},
  };
  std::vector<Entry> entries;
  std::vector<Entry> expected_accepted;
  std::vector<std::pair<Entry, Reject>> expected_rejected;
  for (const auto& [e, why] : cases) {
    entries.push_back(e);
    if (why)
      expected_rejected.emplace_back(e, *why);
    else
      expected_accepted.push_back(e);
  }
  const BatchOutcome out = batch(entries);
  EXPECT_EQ(out.rejected, expected_rejected);
  EXPECT_EQ(out.accepted, expected_accepted);
}

// The round end runs before the entries are checked. Clock 146 passes deadline 145, so the entries
// meet round 2 and its start price, with 290 − 146 = 144 left.
TEST_F(BatchTest, RoundEndingBatchChecksBuysAgainstTheNewRound) {
  game.deposit(a.xonly(), 10'000'000);
  batch({buy(a, 1, 1, 1'000'000, 1)});
  EXPECT_EQ(game.price, 1'010'000u);
  run_until(146);
  const Entry old_round = buy(a, 1, 1, 2'000'000, 2);
  const Entry new_round = buy(a, 2, 1, 1'000'000, 3);  // the old price would refuse it
  const BatchOutcome out = batch({old_round, new_round});
  ASSERT_TRUE(out.round_end);
  EXPECT_EQ(out.price, 1'000'000u);
  EXPECT_EQ(out.left, 144u);
  EXPECT_EQ(out.rejected, (std::vector<std::pair<Entry, Reject>>{{old_round, Reject::WrongRound}}));
  EXPECT_EQ(out.accepted, std::vector<Entry>{new_round});
}

TEST_F(BatchTest, PlayerEntriesApplyInNonceOrder) {
  game.deposit(a.xonly(), 1'000);
  const Entry seven = cashout(a, 10, 7);
  const Entry five = cashout(a, 20, 5);
  // Posted in the wrong order on purpose: applying 7 first would raise the account's nonce to 7
  // and make 5 stale.
  const BatchOutcome out = batch({seven, five});
  EXPECT_EQ(out.accepted, (std::vector<Entry>{five, seven}));
  EXPECT_EQ(out.payouts[0].amount, 20u);
  EXPECT_EQ(out.payouts[1].amount, 10u);
  EXPECT_EQ(game.accounts.at(a.xonly()).nonce, 7u);

  // Equal nonces: the smaller payload applies, the other is stale.
  const Entry small = cashout(a, 1, 8, 0x01);
  const Entry large = cashout(a, 1, 8, 0x02);
  const BatchOutcome tie = batch({large, small});
  EXPECT_EQ(tie.accepted, std::vector<Entry>{small});
  EXPECT_EQ(tie.rejected, (std::vector<std::pair<Entry, Reject>>{{large, Reject::StaleNonce}}));
  // An old nonce is stale even when the funds would not cover it.
  const Entry stale = cashout(a, 1'000'000, 8);
  EXPECT_EQ(reasons(batch({stale})), std::vector<Reject>{Reject::StaleNonce});
}

TEST_F(BatchTest, FundsChecks) {
  const Entry no_account = cashout(c, 1, 1);
  // Proves the signature is good, so the refusal below comes from the missing account.
  EXPECT_TRUE(no_account.verify(domain()));
  game.deposit(a.xonly(), 100);
  game.deposit(b.xonly(), 1);
  ASSERT_TRUE(game.withdraw(b.xonly(), 1));  // b has an account with a zero balance
  const Entry too_much = cashout(a, 101, 1);
  const Entry empty_whole = cashout(b, 0, 1);
  // Runs after too_much, whose failure left nonce and balance untouched. It takes all 100 sats, so
  // after_whole, with the next nonce, finds nothing left.
  const Entry whole = cashout(a, 0, 2);
  const Entry after_whole = cashout(a, 1, 3);
  const BatchOutcome out = batch({no_account, too_much, empty_whole, whole, after_whole});
  EXPECT_EQ(out.accepted, std::vector<Entry>{whole});  // listed with amount 0, as posted
  ASSERT_EQ(out.payouts.size(), 1u);
  EXPECT_EQ(out.payouts[0].amount, 100u);
  EXPECT_EQ(out.payouts[0].dest, std::get<Cashout>(whole.action).dest);
  EXPECT_EQ(game.balance(a.xonly()), 0u);
  EXPECT_EQ(game.accounts.at(a.xonly()).nonce, 2u);  // failed entries leave the nonce alone
  // All refusals come from the second pass, by player key then nonce.
  std::map<XOnlyKey, std::vector<Entry>> by_player;
  by_player[c.xonly()].push_back(no_account);
  by_player[a.xonly()] = {too_much, after_whole};
  by_player[b.xonly()].push_back(empty_whole);
  std::vector<std::pair<Entry, Reject>> expected;
  for (const auto& [player, list] : by_player)
    for (const Entry& e : list) expected.emplace_back(e, Reject::InsufficientFunds);
  EXPECT_EQ(out.rejected, expected);
}

TEST_F(BatchTest, WholeBalanceCashoutIncludesSettledDividends) {
  game.deposit(a.xonly(), 2'000'000);
  game.deposit(b.xonly(), 1'010'000);
  batch({buy(a, 1, 1, 1'000'000, 1)});
  batch({buy(b, 1, 1, 1'010'000, 1)});  // 252,500 sats of dividends to A's one key
  // The account is settled before the cost is worked out, so an amount of 0 covers the dividends
  // as well. Reading the balance first would pay only 1,000,000.
  const BatchOutcome out = batch({cashout(a, 0, 2)});
  ASSERT_EQ(out.payouts.size(), 1u);
  EXPECT_EQ(out.payouts[0].amount, 1'000'000u + 252'500);
  EXPECT_EQ(game.div_out, 252'500u);
  EXPECT_EQ(game.balance(a.xonly()), 0u);
}

class CostlyKeys : public BatchTest {
 protected:
  static Params dear() {
    Params p;
    p.start_price = uint64_t{1} << 62;
    return p;
  }
  CostlyKeys() : BatchTest(dear()) {}
};

// At a price of 2^62, four keys cost 2^64, one more than 64 bits hold, and the product must be
// refused rather than wrap to 0. Three keys cost 3 × 2^62, which fits and is covered by the
// deposit; the later nonce still applies because the refusal did not use one up.
TEST_F(CostlyKeys, BuyCostPast64BitsIsInsufficientFunds) {
  game.deposit(a.xonly(), UINT64_MAX);
  const Entry four = buy(a, 1, 4, UINT64_MAX, 1);
  const Entry three = buy(a, 1, 3, UINT64_MAX, 2);
  const BatchOutcome out = batch({four, three});
  EXPECT_EQ(out.rejected,
            (std::vector<std::pair<Entry, Reject>>{{four, Reject::InsufficientFunds}}));
  EXPECT_EQ(out.accepted, std::vector<Entry>{three});
}

TEST_F(BatchTest, DividendsSkipTheBuyersOwnBatch) {
  game.deposit(a.xonly(), 10'000'000);
  game.deposit(b.xonly(), 10'000'000);
  game.deposit(c.xonly(), 10'000'000);
  batch({buy(a, 1, 1, 1'000'000, 1)});
  // B and C buy together: their dividends go to A alone.
  batch({buy(b, 1, 1, 1'010'000, 1), buy(c, 1, 2, 1'010'000, 1)});
  // The three keys cost 3,030,000, and a quarter of that, 757,500, goes to A's single key.
  EXPECT_EQ(game.balance(a.xonly()), 9'000'000u + 757'500);
  EXPECT_EQ(game.balance(b.xonly()), 10'000'000u - 1'010'000);
  EXPECT_EQ(game.total_keys, 4u);
  EXPECT_EQ(game.last_buy->buyers, (std::map<XOnlyKey, uint64_t>{{b.xonly(), 1}, {c.xonly(), 2}}));
  // The next batch's spend is shared by all four keys: 1,020,100 × 2,500 bps = 255,025.
  batch({buy(a, 1, 1, 1'020'100, 2)});
  EXPECT_EQ(game.balance(b.xonly()), 10'000'000u - 1'010'000 + 63'756);  // ⌊255,025 / 4⌋
  // Two keys earn 127,512.5 sats. The rounding happens once per account, not per key.
  EXPECT_EQ(game.balance(c.xonly()), 10'000'000u - 2'020'000 + 127'512);
}

TEST_F(BatchTest, BuysPullTheDeadlineWithinLimits) {
  game.deposit(a.xonly(), 100'000'000);
  run_until(142);
  batch({buy(a, 1, 1, UINT64_MAX, 1)});  // clock 142: max(145, 148) = 148
  EXPECT_EQ(game.deadline, 148u);
  batch({buy(a, 1, 1, UINT64_MAX, 2)});  // clock 143: stays at 149 at least
  EXPECT_EQ(game.deadline, 149u);

  // Works on a copy, so the altered deadline leaves the fixture's game as it was.
  Game far = game;
  far.deadline = 1'000;  // above c + max_time: a buy pulls it back
  const uint32_t c_next = far.clock + 1;
  far.process_batch(far.height + 1, {buy(a, 1, 1, UINT64_MAX, 3)}, fork);
  // The clock is 144, so min(144 + 144, max(1,000, 150)) = 288: the cap wins even over a later
  // existing deadline.
  EXPECT_EQ(far.deadline, c_next + 144);
}

TEST_F(BatchTest, ForkStepFollowsTheClockLeft) {
  game.deposit(a.xonly(), 100'000'000);
  // The first batch is at height kStart, one below the activation, and the next one reaches it.
  fork.activation = kStart + 1;
  batch({buy(a, 1, 1, UINT64_MAX, 1)});  // before activation: the fixed step
  EXPECT_EQ(game.price, 1'010'000u);
  run_until(140);
  const BatchOutcome out = batch({buy(a, 1, 1, UINT64_MAX, 2)});
  EXPECT_EQ(out.left, 5u);
  // Clock 140 leaves 145 − 140 = 5, within the last stretch of 6, so 1,010,000 grows by 10%.
  EXPECT_EQ(game.price, 1'111'000u);  // 100,000 ppm in the last stretch
}

TEST_F(BatchTest, EmptyBatchesAndHeightOrder) {
  const Game before = game;
  const BatchOutcome out = batch();
  EXPECT_TRUE(out.accepted.empty());
  EXPECT_TRUE(out.rejected.empty());
  EXPECT_TRUE(out.payouts.empty());
  EXPECT_EQ(game.clock, 1u);
  EXPECT_EQ(game.height, kStart);
  EXPECT_EQ(game.price, before.price);

  game.process_empty(kStart + 1);
  EXPECT_EQ(game.height, kStart + 1);
  EXPECT_EQ(game.clock, 1u);

  const std::string expected =
      "assertion `left == right` failed: blocks must be processed in L1 height order\n"
      "  left: 1003\n right: 1002";
  // The height check comes before any change of state, so the game stays at 1,001 and the next two
  // calls still expect 1,002.
  EXPECT_EQ(fatal_message([&] { game.process_batch(kStart + 3, {}, fork); }), expected);
  EXPECT_EQ(fatal_message([&] { game.process_empty(kStart + 3); }), expected);
  EXPECT_EQ(fatal_message([&] { game.process_empty(kStart + 1); }),
            "assertion `left == right` failed: blocks must be processed in L1 height order\n"
            "  left: 1001\n right: 1002");
}

TEST_F(BatchTest, BlockBonusAndStreak) {
  const XOnlyKey p = a.xonly(), q = b.xonly();
  game.streak_pool = 1'000'000;
  // The pool share is 5% of 1,000,000, but the bonus may not exceed the bid times its multiple, 2
  // × 10,000.
  EXPECT_EQ(game.on_bmm(BmmBid{.producer = p, .bid = 10'000}), 20'000u);  // 50,000 capped
  EXPECT_EQ(game.streak_pool, 980'000u);
  EXPECT_EQ(game.balance(p), 20'000u);
  EXPECT_EQ(game.streak, (Streak{.producer = p, .count = 1}));

  // One sat below the minimum bid counts as no bid at all: it ends the streak and pays nothing.
  EXPECT_EQ(game.on_bmm(BmmBid{.producer = p, .bid = 9'999}), 0u);
  EXPECT_FALSE(game.streak);
  EXPECT_EQ(game.streak_pool, 980'000u);

  for (int i = 0; i < 3; ++i) game.on_bmm(BmmBid{.producer = p, .bid = 1'000'000});
  EXPECT_EQ(game.streak, (Streak{.producer = p, .count = 3}));
  game.on_bmm(BmmBid{.producer = q, .bid = 1'000'000});
  EXPECT_EQ(game.streak, (Streak{.producer = q, .count = 1}));
  EXPECT_EQ(game.on_bmm(std::nullopt), 0u);
  EXPECT_FALSE(game.streak);

  // A bonus that rounds to 0 records the streak, pays nothing and opens no account.
  game.streak_pool = 19;
  const XOnlyKey r = c.xonly();
  // 5% of 19 is 0.95, rounded down to 0. The function returns before the deposit, which would
  // otherwise create an empty account.
  EXPECT_EQ(game.on_bmm(BmmBid{.producer = r, .bid = 10'000}), 0u);
  EXPECT_EQ(game.streak, (Streak{.producer = r, .count = 1}));
  EXPECT_EQ(game.streak_pool, 19u);
  EXPECT_FALSE(game.accounts.contains(r));
}

class RampTest : public BatchTest {
 protected:
  static Params ramp() {
    Params p;
    p.bonus_ramp = 2;
    return p;
  }
  RampTest() : BatchTest(ramp()) {}
};

TEST_F(RampTest, BonusHalvesAtTheStartOfAStreak) {
  // The bid is large enough that its cap never applies, so the results show the ramp alone.
  const BmmBid bid{.producer = a.xonly(), .bid = 1'000'000'000};
  // Each bonus is 500 bps of the pool left, shifted by the ramp.
  const std::pair<uint64_t, uint64_t> steps[] = {
      {1'000'000, 12'500},  // 50,000 / 4
      {987'500, 24'687},    // 49,375 / 2
      {962'813, 48'140},
      {914'673, 45'733},
  };
  // With a ramp of 2 the shifts are 2, 1 and 0. At the fourth bid count − 1 = 3 exceeds the ramp,
  // and the shift is skipped, since the unsigned difference would wrap.
  for (const auto& [pool, bonus] : steps) {
    game.streak_pool = pool;
    EXPECT_EQ(game.on_bmm(bid), bonus) << pool;
  }
  EXPECT_EQ(game.streak->count, 4u);
}

}  // namespace
}  // namespace quorvel_core::game
