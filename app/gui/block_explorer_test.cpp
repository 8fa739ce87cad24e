/*
 * Checks the text lines built from hand-filled BlockViews, and the navigation limits of an
 * explorer that has read nothing. No node is needed: lines() works on plain values, and update()
 * without an App returns at once.
 */
#include "app/gui/block_explorer.hpp"

#include <gtest/gtest.h>

#include "lib/state/block.hpp"

namespace quorvel_node::gui::block_explorer {
namespace {

TEST(BlockExplorerLines, LimitsComeFromTheConsensusRulesAtTheHeight) {
  struct Case {
    uint32_t height;
    std::string size_limit, sigops_limit;
  };
  // The limits grow in steps of 4320 blocks, so the cases sit on both sides of the first step and
  // of the one at 518400 = 120 * 4320. Height 518399 still falls in step 119, and the largest
  // height shows that growth has stopped.
  const Case cases[] = {
      {0, "8 MiB", "42800"},
      {4319, "8 MiB", "42800"},
      {4320, "8.319999694824219 MiB", "44512"},  // 8,724,152 bytes
      {518399, "851.250467300415 MiB", "4554190"},  // k = 119: 892,600,810 bytes
      {518400, "888 MiB", "4750800"},
      {UINT32_MAX, "888 MiB", "4750800"},
  };
  for (const Case& c : cases) {
    BlockView view;
    view.body_size_limit = halvern::state::block::body_size_limit(c.height);
    view.sigops_limit = halvern::state::block::sigops_limit(c.height);
    const std::vector<std::string> shown = lines(view);
    // Guards the indexing below, which would read past the end of a shorter list.
    ASSERT_EQ(shown.size(), 10u);
    EXPECT_EQ(shown[8], "Body size limit:   " + c.size_limit) << c.height;
    EXPECT_EQ(shown[9], "Body sigops limit: " + c.sigops_limit) << c.height;
  }
}

TEST(BlockExplorerLines, HeaderAndBodyFigures) {
  BlockView view;
  std::array<uint8_t, 32> bytes{};
  // A single non-zero byte at the front shows the print order: the main chain hash ends in "ab",
  // while the side hash, printed in stored order, begins with it.
  bytes[0] = 0xab;
  view.prev_main_hash = platform::bitcoin::BlockHash(bytes);
  view.num_transactions = 2;
  view.coinbase_value = 150'000'000;
  view.body_size = 1'536;
  view.num_sigops = 3;
  std::vector<std::string> shown = lines(view);
  EXPECT_EQ(shown[2], "Prev side:        None");
  EXPECT_EQ(shown[3], "Prev main:        " + std::string(62, '0') + "ab");  // byte-reversed
  EXPECT_EQ(shown[4], "Num transactions: 2");
  EXPECT_EQ(shown[5], "Coinbase value:   1.50000000 BTC");
  EXPECT_EQ(shown[6], "Body size:        1.5 KiB");
  EXPECT_EQ(shown[7], "Num sigops:       3");
  view.prev_side_hash = halvern_types::hashes::BlockHash(bytes);
  EXPECT_EQ(lines(view)[2], "Prev side:        Some(ab" + std::string(62, '0') + ")");
}

TEST(BlockExplorerNavigation, StaysWithinZeroAndTheLatestKnownHeight) {
  BlockExplorer explorer(0);
  explorer.previous();
  EXPECT_EQ(explorer.height(), 0u);
  explorer.next();  // nothing read yet: the latest height known is none
  EXPECT_EQ(explorer.height(), 0u);
  explorer.update(nullptr);
  EXPECT_FALSE(explorer.snapshot());
}

}  // namespace
}  // namespace quorvel_node::gui::block_explorer
