#include "app/play/game_view.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorvel_node::play {
namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();

// A round in progress: the next batch has `left` clock units before the deadline.
Game game_at(uint64_t price, uint32_t height, uint32_t left) {
  Game game;
  game.round = 1;
  game.price = price;
  game.height = height;
  game.clock = 10;
  game.deadline = game.clock + 1 + left;
  return game;
}

TEST(DefaultMaxPrice, StepsThreeTimesRoundingDownEachStepAndSaturating) {
  const Fork inactive;  // the fixed 10,000 ppm step of the default parameters
  struct Case {
    const char* name;
    uint64_t price;
    uint64_t expected;
  } cases[] = {
      {"1,010 then 1,020 then 1,030", 1'000, 1'030},
      {"a price of 1 stays 1", 1, 1},
      {"rounding at every step, not once", 199, 199 + 1 + 2 + 2},  // 200.99 → 200, 202 → 202, 204.02 → 204
      {"saturates at 2^64 - 1", kMaxU64 - 5, kMaxU64},
  };
  for (const auto& c : cases) EXPECT_EQ(default_max_price(game_at(c.price, 100, 50), inactive), c.expected) << c.name;
}

TEST(DefaultMaxPrice, BlocksLeftCountDownToZeroAndHeightsSaturate) {
  // Extension 0 and a start time of 2: one block left ramps half way from base (0) to near
  // (200,000 ppm), none left is the last step (500,000 ppm).
  Fork fork{.activation = 0, .base_ppm = 0, .near_ppm = 200'000, .last_ppm = 500'000};
  Game game = game_at(1'000'000, 100, 1);
  game.params.start_time = 2;
  game.params.extension = 0;
  game.params.price_step_ppm = 0;
  // Blocks left 1, 0, 0: ×1.1, ×1.5, ×1.5 (1, 1, 1 would give 1,331,000; a wrap of 0 - 1 to
  // 2^32 - 1 would make the third step 0).
  EXPECT_EQ(default_max_price(game, fork), 2'475'000u);

  // At height 2^32 - 1 every step is taken at 2^32 - 1, where the fork is active; heights that
  // wrapped to 0, 1, 2 would fall before activation, whose fixed step is 0 here.
  fork.activation = kMaxU32;
  game.height = kMaxU32;
  EXPECT_EQ(default_max_price(game, fork), 2'475'000u);
}

TEST(AccountLookup, AnAccountOnlyWhereTheGameHoldsOne) {
  Game game = game_at(1'000, 100, 50);
  const XOnlyKey mine{1};
  game.accounts[mine] = quorvel_core::game::Account{.balance = 700, .keys = 3, .nonce = 9};
  GameView view{.confirmed = Game{}, .preview = game};
  EXPECT_EQ(view.account(), std::nullopt);  // no key: no seed in the wallet
  view.account_key = XOnlyKey{2};
  EXPECT_EQ(view.account(), std::nullopt);  // a key without an account is none, not zeros
  view.account_key = mine;
  EXPECT_EQ(view.account(), (AccountView{700, 3, 9}));
  EXPECT_EQ(view.confirmed_account(), std::nullopt);
  EXPECT_EQ(to_json(*view.account()), R"({"balance_sats":700,"keys":3,"nonce":9})");
}

}  // namespace
}  // namespace quorvel_node::play
