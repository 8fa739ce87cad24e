/*
 * Checks template_bid against a table of tip, bid and fee combinations, calling it directly
 * without a node or wallet.
 */
#include "app/app/block_template.hpp"

#include <gtest/gtest.h>

namespace quorvel_node::app {
namespace {

TEST(TemplateBid, TheCallersBidThenTheFeesThenTheDefaultOnlyOnTheTip) {
  struct Case {
    bool on_tip;
    std::optional<uint64_t> bid;
    uint64_t fees;
    uint64_t expected;
  } cases[] = {
      {true, 5'000, 700, 5'000},  {true, 0, 700, 0},   // a bid of 0 is kept
      {true, std::nullopt, 700, 700}, {true, std::nullopt, 0, kDefaultBidSats},
      {false, 5'000, 0, kDefaultBidSats}, {false, std::nullopt, 0, kDefaultBidSats},
  };
  // The 99 stands for an absent bid in the failure message only; template_bid receives the
  // optional itself.
  for (const auto& c : cases)
    EXPECT_EQ(template_bid(c.on_tip, c.bid, c.fees), c.expected) << c.on_tip << ' ' << c.bid.value_or(99) << ' ' << c.fees;
}

}  // namespace
}  // namespace quorvel_node::app
