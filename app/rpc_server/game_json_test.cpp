/*
 * Checks the JSON views against small hand-built games. round_game gives a base state that the
 * cases alter one aspect at a time, and key makes recognizable account keys. One test compares
 * chosen summary members in a table, one checks member order and the null and fallback rules of
 * the state answer, and one compares account answers as exact text. Fork rules are passed in
 * explicitly, so the expected numbers don't depend on the configured default.
 */
#include "app/rpc_server/game_json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quorvel_node::rpc_server {
namespace {

using quorvel_core::fork::Fork;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Fills the whole key with one byte, so different values of `b` give different accounts and the
// hex is easy to predict.
XOnlyKey key(uint8_t b) {
  XOnlyKey k{};
  k.fill(b);
  return k;
}

// A round in its middle: clock 10 of deadline 100, price 2,000, one account.
Game round_game() {
  // The amounts are chosen to add up visibly: balance 40, pot 70 and streak pool 5 make the
  // expected "total_sats" of 115.
  Game g;
  g.round = 3;
  g.deadline = 100;
  g.clock = 10;
  g.height = 500;
  g.price = 2'000;
  g.pot = 70;
  g.streak_pool = 5;
  g.accounts[key(1)] = {.balance = 40, .keys = 4, .nonce = 9};
  return g;
}

// Lists names in iteration order, which for nlohmann::json is the order they are serialized in.
std::vector<std::string> member_names(const nlohmann::json& object) {
  std::vector<std::string> names;
  for (const auto& [name, value] : object.items()) names.push_back(name);
  return names;
}

TEST(GameJson, SummaryTable) {
  struct Case {
    std::string name;
    Game game;
    Fork fork;
    nlohmann::json expected;  // the members to check
  };
  // A clock equal to the deadline already counts as over: "left" is 0, while the next-buy terms no
  // longer build on the old price of 2,000, though "price_sats" still shows it.
  Game over = round_game();
  over.clock = 100;
  Game fork_end = round_game();
  fork_end.clock = 95;  // blocks left at the next batch: 4, within the extension of 6
  // Pushes each limit at once. The pot and pool alone exceed 64 bits, so the total is capped; a
  // step up from a price of 2^64 − 2 is capped too; and 4 + (2^64 − 1) keys wrap to 3.
  Game huge = round_game();
  huge.pot = kMax;
  huge.streak_pool = kMax;
  huge.price = kMax - 1;
  huge.accounts[key(2)] = {.balance = 0, .keys = kMax, .nonce = 0};
  huge.streak = quorvel_core::game::Streak{key(7), 3};
  // In the mid-round case a step of 10,000 ppm is 1%, so 2,000 becomes 2,020. The two fork cases
  // share one game and differ only in activation: 0 has taken effect, while 502 is still ahead of
  // height 500.
  std::vector<Case> cases = {
      {"empty game", Game{}, Fork{},
       {{"accounts", 0}, {"keys", 0}, {"left", 0}, {"streak", nullptr}, {"total_sats", 0}}},
      {"mid round", round_game(), Fork{},
       {{"accounts", 1},
        {"keys", 4},
        {"left", 90},
        {"l1_height", 500},
        {"next_left", 89},
        {"next_step_ppm", 10'000},
        {"next_price_after_sats", 2'020},
        {"price_sats", 2'000},
        {"pot_sats", 70},
        {"bonus_pool_sats", 5},
        {"total_sats", 115},
        {"round", 3}}},
      {"deadline passed", over, Fork{},
       {{"left", 0}, {"next_left", 144}, {"next_price_after_sats", 1'010'000}, {"price_sats", 2'000}}},
      {"fork rules near the end", fork_end, Fork{.activation = 0}, {{"next_left", 4}, {"next_step_ppm", 100'000}}},
      {"fork not yet active", fork_end, Fork{.activation = 502}, {{"next_step_ppm", 10'000}}},
      {"caps and wraps", huge, Fork{},
       {{"total_sats", kMax}, {"next_price_after_sats", kMax}, {"keys", 3}}},
  };
  std::string producer;
  for (int i = 0; i < 32; ++i) producer += "07";
  // Applies to the last case, the one with a streak, so "caps and wraps" has to stay at the end of
  // the table. The producer key(7) is the byte 07 repeated 32 times.
  cases.back().expected["streak"] = {{"blocks", 3}, {"producer", producer}};
  for (const Case& c : cases) {
    nlohmann::json got = game_json(c.game, c.fork);
    // Only the members named in the case are compared; at() throws if one is missing, which fails
    // the test.
    for (const auto& [name, value] : c.expected.items()) EXPECT_EQ(got.at(name), value) << c.name << ": " << name;
  }
  EXPECT_NE(game_json(huge, Fork{}).dump().find(R"("streak":{"blocks":3,"producer":")"), std::string::npos);
}

TEST(GameJson, StateMembersInByteOrder) {
  halvern::game::Config config;
  config.start_height = 400;
  config.fork_height = 450;
  // The two counts differ, 2 and 3, so that swapping them would show.
  nlohmann::json with_view = game_state_json(round_game(), &config, ViewTerms{round_game(), 2, 3}, 7, Fork{});
  EXPECT_EQ(member_names(with_view),
            (std::vector<std::string>{"accounts", "bonus_pool_sats", "clock", "coin_deposits_height", "deadline",
                                      "fork_height", "keys", "l1_height", "left", "mempool_txs", "next_left",
                                      "next_price_after_sats", "next_step_ppm", "peg_waiting", "pot_sats", "preview",
                                      "price_sats", "round", "start_height", "streak", "to_settle", "total_sats"}));
  EXPECT_EQ(with_view["coin_deposits_height"], 450);  // falls back on the fork height
  EXPECT_EQ(with_view["start_height"], 400);
  EXPECT_EQ(with_view["to_settle"], 2);
  EXPECT_EQ(with_view["peg_waiting"], 3);
  EXPECT_EQ(with_view["mempool_txs"], 7);
  EXPECT_EQ(with_view["preview"]["price_sats"], 2'000);
  // Matches the outer object only: inside the preview, "pot_sats" is followed by "price_sats".
  EXPECT_NE(with_view.dump().find(R"("pot_sats":70,"preview":{)"), std::string::npos);

  nlohmann::json bare = game_state_json(round_game(), nullptr, std::nullopt, std::nullopt, Fork{});
  for (std::string name : {"coin_deposits_height", "fork_height", "start_height", "to_settle", "peg_waiting",
                           "mempool_txs", "preview"})
    EXPECT_TRUE(bare[name].is_null()) << name;
  config.coin_deposits_height = 420;
  // The height set explicitly now wins over the fork height of 450.
  EXPECT_EQ(game_state_json(round_game(), &config, std::nullopt, 0, Fork{})["coin_deposits_height"], 420);
}

TEST(GameJson, AccountShapes) {
  Game confirmed = round_game();
  Game preview = round_game();
  // Key 2 exists only in the preview and key 1 differs there only in its nonce, 10 against 9, so
  // the text shows which game each part came from.
  preview.accounts[key(2)] = {.balance = 8, .keys = 1, .nonce = 1};
  preview.accounts[key(1)].nonce = 10;

  EXPECT_TRUE(account_json(confirmed, key(2)).is_null());
  EXPECT_EQ(account_json(confirmed, key(1)).dump(), R"({"balance_sats":40,"keys":4,"nonce":9})");

  EXPECT_EQ(game_account_json(confirmed, preview, key(1)).dump(),
            R"({"balance_sats":40,"keys":4,"nonce":9,"preview":{"balance_sats":40,"keys":4,"nonce":10}})");
  EXPECT_EQ(game_account_json(confirmed, std::nullopt, key(1)).dump(),
            R"({"balance_sats":40,"keys":4,"nonce":9,"preview":null})");
  EXPECT_EQ(game_account_json(confirmed, preview, key(2)).dump(),
            R"({"balance_sats":0,"keys":0,"nonce":0,"preview":{"balance_sats":8,"keys":1,"nonce":1}})");
  // Key 3 is in neither game, and key 2 without a preview is in none that can be seen, so both
  // answers are null and not zeros.
  EXPECT_TRUE(game_account_json(confirmed, preview, key(3)).is_null());
  EXPECT_TRUE(game_account_json(confirmed, std::nullopt, key(2)).is_null());
}

}  // namespace
}  // namespace quorvel_node::rpc_server
