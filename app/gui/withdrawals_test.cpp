/*
 * Checks the order and the amounts of the rows made from a bundle, without a node or a window.
 */
#include "app/gui/withdrawals.hpp"

#include <gtest/gtest.h>

namespace quorvel_node::gui::withdrawals {
namespace {

namespace op = halvern_types::transaction::outpoint;
namespace content = halvern_types::transaction::output::content;

TEST(WithdrawalsRows, KeyOrderAndValuePlusMainFee) {
  halvern_types::hashes::Hash h;
  h.fill(0x42);
  content::Withdrawal w;
  w.value = 100'000;
  w.main_fee = 1'000;
  halvern_types::WithdrawalBundle bundle;
  // Index 1 goes in before 256, yet 256 is expected first: the key order is not the numeric order
  // of the indexes. Little-endian bytes compare this way, 00 01 coming before 01 00.
  bundle.spend_utxos[op::Regular{halvern_types::hashes::Txid(h), 1}] = {halvern_types::address::Address(),
                                                                     content::Content(w)};
  bundle.spend_utxos[op::Regular{halvern_types::hashes::Txid(h), 256}] = {halvern_types::address::Address(),
                                                                       content::Content(uint64_t{250'000'000})};
  const std::vector<Row> shown = rows(bundle);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].outpoint, "regular " +
                                   halvern_types::hashes::Txid(h).to_string() + " 256");
  EXPECT_EQ(shown[0].value, 250'000'000u);
  EXPECT_EQ(shown[1].outpoint, "regular " + halvern_types::hashes::Txid(h).to_string() + " 1");
  // The withdrawal counts 100'000 plus its fee of 1'000, while the plain output above counts just
  // its value.
  EXPECT_EQ(shown[1].value, 101'000u);
  EXPECT_TRUE(rows(halvern_types::WithdrawalBundle{}).empty());
}

}  // namespace
}  // namespace quorvel_node::gui::withdrawals
