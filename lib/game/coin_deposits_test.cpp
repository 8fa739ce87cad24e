/*
 * Checks the activation rule against header infos in a temporary archive, just below and exactly
 * at the threshold. It then asks about a block that was never stored: an answer of false shows
 * that the archive was not read, and an error shows that it was.
 */
#include "lib/game/coin_deposits.hpp"

#include <gtest/gtest.h>

#include "lib/archive/test_support.hpp"

namespace halvern::game {
namespace {

using archive::MainBlockHash;
using archive::testing::header_info;
using archive::testing::main_hash;

class CoinDeposits : public archive::testing::ArchiveTest {};

TEST_F(CoinDeposits, ActiveFromTheActivationHeight) {
  auto txn = write();
  // Header infos at the enforcer's heights 99, 100, 985,823 and 985,824.
  for (uint32_t height : {99u, 100u, 985'823u, 985'824u})
    archive_.put_main_header_info(txn, header_info(main_hash(height), MainBlockHash(), height));
  const MainBlockHash stranger = main_hash(1);

  const struct {
    // With 100 and 200 both set, height 100 is active only because `coin_deposits_height` wins;
    // `fork_height` alone would give false.
    std::optional<uint32_t> coin_deposits_height, fork_height;
    uint32_t height;
    bool active;
  } cases[] = {
      {100, std::nullopt, 100, true},
      {100, std::nullopt, 99, false},
      {100, 200, 100, true},
      {std::nullopt, 985'824, 985'824, true},
      {std::nullopt, 985'824, 985'823, false},
      {std::nullopt, std::nullopt, 985'824, false},
  };
  for (const auto& c : cases) {
    Config config;
    config.coin_deposits_height = c.coin_deposits_height;
    config.fork_height = c.fork_height;
    // Each header info was stored under its own height as the id, so the height is enough to find
    // it.
    EXPECT_EQ(coin_deposits_active(txn, archive_, main_hash(c.height), &config), c.active)
        << c.height;
  }

  // Without an activation height, and while the game is off, the archive is not read.
  EXPECT_FALSE(coin_deposits_active(txn, archive_, stranger, nullptr));
  EXPECT_FALSE(coin_deposits_active(txn, archive_, stranger));  // no configuration in this program
  Config no_heights;
  EXPECT_FALSE(coin_deposits_active(txn, archive_, stranger, &no_heights));
  Config with_height;
  // A set height forces the lookup, which fails for the unstored block.
  with_height.fork_height = 5;
  try {
    coin_deposits_active(txn, archive_, stranger, &with_height);
    ADD_FAILURE() << "no error";
  } catch (const archive::Error& e) {
    EXPECT_EQ(e.kind(), archive::Error::Kind::NoMainHeaderInfo);
    EXPECT_EQ(e.text(), "no mainchain header info for block hash " + stranger.to_string());
  }
}

}  // namespace
}  // namespace halvern::game
