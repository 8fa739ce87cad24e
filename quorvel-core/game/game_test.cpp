/*
 * Pins down how a game state behaves: its starting values, how accounts are credited, settled and
 * debited, the terms of the next buy, and the stored bytes. Cases build a game with Game::create
 * and often set its fields directly, so a state need not be one that play could reach. The storage
 * cases work on populated(), a hand-filled state, and on fixed byte offsets, which hold only while
 * the field order and widths stay as they are.
 */
#include "quorvel-core/game/game.hpp"
#include "platform/record/storage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace quorvel_core::game {
namespace {

using platform::codec::Bytes;
using platform::codec::ByteView;
using platform::codec::DecodeError;
using platform::codec::Reader;

constexpr u128 kAccPerSat = u128{1} << 32;  // one sat in accumulator units

XOnlyKey key(uint8_t first) {
  XOnlyKey k{};
  k[0] = first;
  return k;
}

Domain test_domain() {
  Domain d;
  d.anchor.fill(0xab);
  d.slot = 88;
  return d;
}

// Gives the message of the platform::Fatal that `f` raises. If nothing is raised the result is "no
// fatal", so a missing failure shows up when the texts are compared.
std::string fatal_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const platform::Fatal& e) {
    return e.message();
  }
  return "no fatal";
}

TEST(GameCreate, FreshGameAtStartHeight) {
  const Game g = Game::create(Params{}, test_domain(), 100);
  EXPECT_EQ(g.round, 1u);
  EXPECT_EQ(g.deadline, 145u);
  EXPECT_EQ(g.price, 1'000'000u);
  // The stored height is one below the start height, so that the next batch is at height + 1; a
  // start height of 0 wraps to UINT32_MAX below.
  EXPECT_EQ(g.height, 99u);
  EXPECT_EQ(g.clock, 0u);
  EXPECT_EQ(g.pot, 0u);
  EXPECT_EQ(g.streak_pool, 0u);
  EXPECT_TRUE(g.accounts.empty());
  EXPECT_FALSE(g.last_buy);
  EXPECT_FALSE(g.streak);
  // params 94 + domain 33 + seven scalars 40 + account count 8 + four dividend fields 40 + two
  // tags.
  EXPECT_EQ(platform::record::to_bytes(g).size(), 217u);

  EXPECT_EQ(Game::create(Params{}, test_domain(), 0).height, UINT32_MAX);
}

TEST(GameCreate, InvalidParamsAreFatal) {
  Params p;
  p.jackpot_bps = 10'001;
  EXPECT_EQ(fatal_text([&] { Game::create(p, test_domain(), 1); }),
            "invalid params: a share exceeds 10,000 bps");
}

TEST(GameAccounts, DepositCreatesAndCredits) {
  Game g = Game::create(Params{}, test_domain(), 1);
  // Asking for the balance of an unknown key gives 0 and must not insert an account, since
  // accounts are part of the stored bytes.
  EXPECT_EQ(g.balance(key(1)), 0u);
  EXPECT_FALSE(g.accounts.contains(key(1)));
  g.deposit(key(1), 5'000);
  EXPECT_EQ(g.balance(key(1)), 5'000u);
  EXPECT_EQ(g.accounts.at(key(1)), (Account{.balance = 5'000}));
  g.deposit(key(1), 1);
  EXPECT_EQ(g.balance(key(1)), 5'001u);
}

TEST(GameAccounts, CreditPastTheLargestAmountIsFatal) {
  Game g = Game::create(Params{}, test_domain(), 1);
  g.deposit(key(1), UINT64_MAX);
  EXPECT_EQ(fatal_text([&] { g.deposit(key(1), 1); }), "game amount overflow");
}

TEST(GameAccounts, SettlingKeepsTheFractionPending) {
  Game g = Game::create(Params{}, test_domain(), 1);
  g.acc = 3 * kAccPerSat + kAccPerSat / 2;  // 3.5 sats per key
  g.accounts[key(1)] = Account{.balance = 100, .keys = 3};
  g.div_in = 20;
  // 3 keys at 3.5 sats are worth 10.5 sats; only the whole 10 are pending, and balance() already
  // adds them to the stored 100 before any settling.
  EXPECT_EQ(g.accounts[key(1)].pending(g.acc), 10u);
  EXPECT_EQ(g.balance(key(1)), 110u);

  g.settle(g.accounts[key(1)]);
  const Account& a = g.accounts.at(key(1));
  EXPECT_EQ(a.balance, 110u);
  // The debt rises by the 10 sats paid, not to the full 10.5, so the half sat stays owed and can
  // count towards a later payment.
  EXPECT_EQ(a.debt, 10 * kAccPerSat);
  EXPECT_EQ(u128{a.keys} * g.acc - a.debt, kAccPerSat / 2);
  EXPECT_EQ(g.div_out, 10u);
  EXPECT_EQ(a.pending(g.acc), 0u);
}

TEST(GameAccounts, WithdrawSettlesFirst) {
  Game g = Game::create(Params{}, test_domain(), 1);
  EXPECT_FALSE(g.withdraw(key(1), 0));
  EXPECT_FALSE(g.accounts.contains(key(1)));

  g.acc = 2 * kAccPerSat;
  g.div_in = 4;
  g.accounts[key(1)] = Account{.balance = 10, .keys = 2};
  // 2 keys at 2 sats add 4 to the balance of 10, so 14 are available: 15 is refused and 14 goes
  // through. The debt then keeps the same 4 from being paid twice.
  EXPECT_FALSE(g.withdraw(key(1), 15));
  EXPECT_EQ(g.accounts.at(key(1)).balance, 14u);  // settled although the withdrawal failed
  EXPECT_EQ(g.accounts.at(key(1)).debt, 4 * kAccPerSat);
  EXPECT_TRUE(g.withdraw(key(1), 14));
  EXPECT_EQ(g.balance(key(1)), 0u);
  EXPECT_EQ(g.div_out, 4u);
}

TEST(GameAccounts, TotalCountsUndistributedDividends) {
  Game g = Game::create(Params{}, test_domain(), 1);
  g.accounts[key(1)].balance = 10;
  g.accounts[key(2)].balance = 20;
  g.pot = 5;
  g.streak_pool = 1;
  g.div_in = 9;
  g.div_out = 4;
  // 10 + 20 + 5 + 1, plus the 9 - 4 = 5 dividends taken in but not yet settled to accounts, make
  // 41.
  EXPECT_EQ(g.total(), u128{41});

  g.accounts[key(1)].balance = UINT64_MAX;
  g.pot = UINT64_MAX;
  EXPECT_EQ(g.total(), u128{UINT64_MAX} * 2 + 20 + 1 + 5);
}

TEST(GameNextBuy, TermsOfTheNextBatch) {
  Game g = Game::create(Params{}, test_domain(), 1'000);
  g.round = 3;
  g.price = 2'000'000;
  g.deadline = 145;
  g.clock = 145;  // the next batch ends the round
  // The next clock value, 146, is past the deadline of 145, so the terms are those of a new round
  // 4: the price returns to start_price and 144 units are left.
  EXPECT_EQ(g.next_buy(Fork{}), (NextBuy{.price = 1'000'000,
                                         .step_ppm = 10'000,
                                         .price_after = 1'010'000,
                                         .round = 4,
                                         .left = 144}));
  g.clock = 10;
  // The next batch has clock 11, which leaves 145 - 11 = 134, and the price step is 2'000'000 *
  // 10'000 / 1'000'000 = 20'000.
  EXPECT_EQ(g.next_buy(Fork{}), (NextBuy{.price = 2'000'000,
                                         .step_ppm = 10'000,
                                         .price_after = 2'020'000,
                                         .round = 3,
                                         .left = 134}));
  // The fork is judged at the next height: active from height + 1 on.
  g.clock = 144;
  // With the clock at 144 the next batch falls exactly on the deadline and still belongs to round
  // 3, so the price stays at 2'000'000 and only the step depends on the fork.
  const Fork from_next{.activation = g.height + 1};
  EXPECT_EQ(g.next_buy(from_next).step_ppm, 100'000u);
  EXPECT_EQ(g.next_buy(from_next).price_after, 2'200'000u);
  EXPECT_EQ(g.next_buy(Fork{.activation = g.height + 2}).step_ppm, 10'000u);
  g.price = UINT64_MAX - 1;
  EXPECT_EQ(g.next_buy(Fork{}).price_after, UINT64_MAX);
}

Game populated() {
  Game g = Game::create(Params{}, test_domain(), 7);
  g.round = 2;
  g.deadline = 300;
  g.price = 1'234'567;
  g.pot = 99;
  g.streak_pool = 77;
  g.height = 4'000;
  g.clock = 200;
  // key(9) goes in before key(1), so the ascending order of the stored form is really exercised;
  // the debt has bits in both 64-bit halves, so losing either one would show.
  g.accounts[key(9)] = Account{.balance = 1, .keys = 2, .nonce = 3, .debt = (u128{5} << 64) | 4};
  g.accounts[key(1)] = Account{.balance = 10, .keys = 0, .nonce = 1, .debt = 0};
  g.total_keys = 2;
  g.acc = (u128{1} << 100) + 17;
  g.div_in = 50;
  g.div_out = 40;
  g.last_buy = LastBuy{.height = 3'999, .buyers = {{key(9), 2}, {key(1), 6}}};
  g.streak = Streak{.producer = key(5), .count = 4};
  return g;
}

TEST(GameStorage, LayoutAndRoundTrip) {
  const Game g = populated();
  const Bytes bytes = platform::record::to_bytes(g);
  // 217 bytes for the empty game, 72 per account, 4 + 8 + 40 per buyer for the last buy, 36 for
  // the streak.
  ASSERT_EQ(bytes.size(), 217u + 2 * 72 + (12 + 2 * 40) + 36);
  // The account count follows the 94 + 33 + 40 bytes of fixed fields.
  EXPECT_EQ(bytes[167], 2);
  // Accounts in key order: key(1) first.
  EXPECT_EQ(bytes[175], 1);
  EXPECT_EQ(bytes[175 + 32], 10);  // its balance
  Reader r(bytes);
  EXPECT_EQ(platform::record::read_storage<Game>(r), g);

  // Trailing bytes are ignored.
  Bytes longer = bytes;
  longer.push_back(0xee);
  Reader r2(longer);
  EXPECT_EQ(platform::record::read_storage<Game>(r2), g);
}

TEST(GameStorage, AccountOrderDoesNotMatter) {
  Game a = Game::create(Params{}, test_domain(), 1);
  Game b = a;
  a.deposit(key(1), 1);
  a.deposit(key(2), 2);
  b.deposit(key(2), 2);
  b.deposit(key(1), 1);
  EXPECT_EQ(platform::record::to_bytes(a), platform::record::to_bytes(b));
}

// Accounts and last-buy buyers are read in strictly increasing key order only, so one state has
// one stored form (and one hash).
TEST(GameStorage, UnsortedOrRepeatedKeysFail) {
  const Bytes bytes = platform::record::to_bytes(populated());
  // Exchanges the record at `at` with the equally long one after it, which puts two keys in
  // falling order; `repeated` copies the first over the second, which gives two equal keys.
  auto swapped = [&](size_t at, size_t size) {
    Bytes out = bytes;
    std::swap_ranges(out.begin() + at, out.begin() + at + size, out.begin() + at + size);
    return out;
  };
  auto repeated = [&](size_t at, size_t size) {
    Bytes out = bytes;
    std::copy_n(bytes.begin() + at, size, out.begin() + at + size);
    return out;
  };
  // The streak at the end takes 37 bytes: a tag, a 32-byte key and a 4-byte count. The two 40-byte
  // buyers lie directly before it.
  const size_t buyers = bytes.size() - 37 - 2 * 40;  // before the streak
  for (const Bytes& bad : {swapped(175, 72), repeated(175, 72), swapped(buyers, 40),
                           repeated(buyers, 40)}) {
    Reader r(bad);
    EXPECT_THROW(platform::record::read_storage<Game>(r), DecodeError);
  }
}

TEST(GameStorage, TruncationAndBadTagsFail) {
  const Bytes bytes = platform::record::to_bytes(populated());
  for (size_t n = 0; n < bytes.size(); ++n) {
    Reader r(ByteView(bytes).first(n));
    try {
      platform::record::read_storage<Game>(r);
      ADD_FAILURE() << "decoded " << n << " bytes";
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.kind(), DecodeError::Kind::UnexpectedEnd) << n;
    }
  }

  Bytes bad_tag = platform::record::to_bytes(Game::create(Params{}, test_domain(), 1));
  bad_tag[215] = 2;  // the last-buy tag
  Reader r(bad_tag);
  try {
    platform::record::read_storage<Game>(r);
    ADD_FAILURE() << "decoded";
  } catch (const DecodeError& e) {
    EXPECT_EQ(e.kind(), DecodeError::Kind::InvalidTag);
  }

  // A huge account count fails at the end of the input, without allocating for it.
  Bytes huge = platform::record::to_bytes(Game::create(Params{}, test_domain(), 1));
  // All eight bytes of the count become 0xff, while only 42 bytes follow them, fewer than one
  // 72-byte account.
  for (size_t i = 167; i < 175; ++i) huge[i] = 0xff;
  Reader r3(huge);
  EXPECT_THROW(platform::record::read_storage<Game>(r3), DecodeError);
}

}  // namespace
}  // namespace quorvel_core::game
