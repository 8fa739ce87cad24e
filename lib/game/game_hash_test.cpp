#include "lib/game/game_hash.hpp"

#include <gtest/gtest.h>

#include "lib/game/payout.hpp"
#include "platform/record/storage.hpp"

namespace halvern::game {
namespace {

using quorvel_core::game::Game;

TEST(GameHash, IsBlake3OfTheStoredBytes) {
  quorvel_core::entry::Domain domain{.slot = 88};
  domain.anchor.fill(7);
  Game game = Game::create({}, domain, 984'960);
  quorvel_core::entry::XOnlyKey player{};
  player.fill(1);
  game.deposit(player, 5'000);
  EXPECT_EQ(game_hash(game), platform::blake3::hash(platform::record::to_bytes(game)));

  const platform::codec::Bytes bytes = platform::record::to_bytes(game);
  platform::codec::Reader r(bytes);
  const Game same = platform::record::read_storage<Game>(r);
  EXPECT_EQ(game_hash(same), game_hash(game));
  game.deposit(player, 1);
  EXPECT_NE(game_hash(same), game_hash(game));
}

TEST(PayoutOutputs, OneValueOutputPerPayoutInOrder) {
  using halvern_types::transaction::output::Content;
  quorvel_core::entry::Dest a{}, b{};
  a.fill(1);
  b.fill(2);
  const std::vector<quorvel_core::game::Payout> payouts = {{a, 5}, {b, 0}, {a, 7}};
  const auto outputs = payout_outputs(payouts);
  ASSERT_EQ(outputs.size(), 3u);
  for (size_t i = 0; i < payouts.size(); ++i) {
    EXPECT_EQ(outputs[i].address.bytes(), payouts[i].dest);
    EXPECT_EQ(outputs[i].content, Content(payouts[i].amount));
  }
}

}  // namespace
}  // namespace halvern::game
