/*
 * Checks the texts of the result rows over several heights and amounts, and that an Info built
 * without an App stays idle and empty.
 */
#include "app/gui/parent_chain/info.hpp"

#include <gtest/gtest.h>

namespace quorvel_node::gui::parent_chain::info {
namespace {

TEST(InfoRows, TipHashReversedHeightAndWealthInCoins) {
  struct Case {
    uint32_t height;
    uint64_t wealth;
    std::string height_text, wealth_text;
  };
  // Whole coins show no decimals: 2,100,000,000,000,000 sats / 100,000,000 = "21000000 BTC". Other
  // amounts show eight: 150,000,000 sats gives "1.50000000 BTC".
  const Case cases[] = {
      {0, 0, "0", "0 BTC"},
      {1234567, 150'000'000, "1234567", "1.50000000 BTC"},
      {7, 1, "7", "0.00000001 BTC"},
      {7, 2'100'000'000'000'000, "7", "21000000 BTC"},
  };
  std::array<uint8_t, 32> bytes{};
  // The first stored byte must come out as the last two hex digits, after 62 zeros.
  bytes[0] = 0x01;
  for (const Case& c : cases) {
    Inner inner;
    inner.mainchain_tip.block_hash = halvern::types::proto::mainchain::MainBlockHash(bytes);
    inner.mainchain_tip.height = c.height;
    inner.sidechain_wealth = c.wealth;
    const auto shown = rows(inner);
    EXPECT_EQ(shown[0], (InfoRow{"Mainchain tip hash: ", std::string(62, '0') + "01", true}));
    EXPECT_EQ(shown[1], (InfoRow{"Mainchain tip height: ", c.height_text, true}));
    EXPECT_EQ(shown[2], (InfoRow{"Sidechain wealth: ", c.wealth_text, false}));
  }
}

TEST(Info, WithoutAnAppNothingRefreshes) {
  Info info(nullptr);
  EXPECT_FALSE(info.refreshing());
  // Picking up with no job started must leave the result empty rather than store an error.
  info.pick_up();
  EXPECT_FALSE(info.parent_chain_info());
}

}  // namespace
}  // namespace quorvel_node::gui::parent_chain::info
