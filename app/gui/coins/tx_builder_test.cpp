#include "app/gui/coins/tx_builder.hpp"

#include <gtest/gtest.h>

namespace quorvel_node::gui::coins {
namespace {

namespace op = halvern_types::transaction::outpoint;
namespace content = halvern_types::transaction::output::content;
using halvern_types::transaction::Transaction;

OutPoint point(uint8_t b, uint32_t vout) {
  halvern_types::hashes::Hash h;
  h.fill(b);
  return op::Regular{halvern_types::hashes::Txid(h), vout};
}

Output value(uint64_t sats) { return Output{halvern_types::address::Address(), content::Content(sats)}; }

Output withdrawal(uint64_t sats, uint64_t main_fee) {
  content::Withdrawal w;
  w.value = sats;
  w.main_fee = main_fee;
  return Output{halvern_types::address::Address(), content::Content(w)};
}

TEST(UtxoSelector, ListsUnspentCacheEntriesInKeyOrderWithTheirTotal) {
  const halvern::wallet::Utxos cache = {
      {point(7, 1), value(100)}, {point(7, 256), value(200)}, {point(3, 0), withdrawal(1'000, 50)}};
  Transaction base;
  utxo_selector::Listing listing = utxo_selector::list(cache, base);
  ASSERT_EQ(listing.utxos.size(), 3u);
  EXPECT_EQ(listing.utxos[0].first, point(3, 0));
  EXPECT_EQ(listing.utxos[1].first, point(7, 256));  // 00 01 00 00 before 01 00 00 00
  EXPECT_EQ(listing.utxos[2].first, point(7, 1));
  EXPECT_EQ(listing.total, 1'350u);

  // "spend" moves a UTXO from the list to the inputs; "remove" puts it back at its key place.
  base.inputs.push_back(utxo_selector::spend(point(7, 256), value(200)));
  listing = utxo_selector::list(cache, base);
  ASSERT_EQ(listing.utxos.size(), 2u);
  EXPECT_EQ(listing.total, 1'150u);
  EXPECT_EQ(tx_builder::value_in(cache, base).total, 200u);
  base.inputs.clear();
  listing = utxo_selector::list(cache, base);
  ASSERT_EQ(listing.utxos.size(), 3u);
  EXPECT_EQ(listing.utxos[1].first, point(7, 256));

  // The input carries the output's leaf hash.
  EXPECT_EQ(utxo_selector::spend(point(7, 1), value(100)).second,
            halvern_types::transaction::output::leaf_hash(
                halvern_types::transaction::output::PointedOutputRef{point(7, 1), value(100)}));
  EXPECT_TRUE(utxo_selector::list(nullptr, base).utxos.empty());
}

TEST(TxBuilder, ValueInCountsEachFoundOutpointOnceAndValueOutCountsWithdrawalFees) {
  const halvern::wallet::Utxos cache = {{point(1, 0), value(500)}};
  Transaction base;
  base.inputs.push_back(utxo_selector::spend(point(1, 0), value(500)));
  base.inputs.push_back(utxo_selector::spend(point(1, 0), value(500)));
  base.inputs.push_back(utxo_selector::spend(point(2, 0), value(9)));  // no longer cached
  const tx_builder::ValueIn in = tx_builder::value_in(cache, base);
  EXPECT_EQ(in.total, 500u);
  ASSERT_EQ(in.rows.size(), 3u);
  EXPECT_TRUE(in.rows[1].second);
  EXPECT_FALSE(in.rows[2].second);

  base.outputs = {value(100), withdrawal(200, 30)};
  EXPECT_EQ(tx_builder::value_out(base), 330u);
}

TEST(TxCreator, FollowsTheComposedTransactionAndComparesValues) {
  tx_creator::TxCreator creator;
  Transaction base;
  creator.sync(base);
  ASSERT_TRUE(creator.final_tx);
  EXPECT_EQ(creator.tx_id, base.txid());  // the empty transaction's txid
  EXPECT_TRUE(creator.enough_value_in());  // fee 0

  base.outputs.push_back(value(10));
  creator.final_tx->proof.targets.push_back(42);  // a proof the last send rebuilt
  creator.sync(base);
  EXPECT_EQ(creator.final_tx->outputs, base.outputs);
  EXPECT_TRUE(creator.final_tx->proof.targets.empty());

  // Unchanged composition: the copy and its proof stay.
  creator.final_tx->proof.targets.push_back(42);
  creator.sync(base);
  EXPECT_EQ(creator.final_tx->proof.targets.size(), 1u);

  creator.value_in = 5;
  creator.value_out = 10;
  EXPECT_FALSE(creator.enough_value_in());  // "Not Enough Value In"
  creator.value_out = 5;
  EXPECT_TRUE(creator.enough_value_in());
}

TEST(UtxoCreator, BuildsTheOutputOfTheChosenType) {
  utxo_creator::UtxoCreator creator;
  EXPECT_FALSE(creator.output());
  creator.address = halvern_types::address::Address().as_base58();
  creator.value = "1.5";
  auto regular = creator.output();
  ASSERT_TRUE(regular);
  EXPECT_EQ(halvern_types::transaction::get_value(*regular), 150'000'000u);

  creator.utxo_type = utxo_creator::UtxoType::Withdrawal;
  EXPECT_FALSE(creator.output());  // the mainchain rows are needed now
  creator.main_address = "tb1qqqqqp399et2xygdj5xreqhjjvcmzhxw4aywxecjdzew6hylgvsesrxh6hy";  // any network
  EXPECT_FALSE(creator.output());
  creator.main_fee = "0.0001";
  auto withdrawal_output = creator.output();
  ASSERT_TRUE(withdrawal_output);
  EXPECT_EQ(halvern_types::transaction::get_value(*withdrawal_output), 150'010'000u);

  creator.address = "not an address";
  EXPECT_FALSE(creator.output());
  EXPECT_EQ(utxo_creator::to_string(utxo_creator::UtxoType::Regular), "regular");
  EXPECT_EQ(utxo_creator::to_string(utxo_creator::UtxoType::Withdrawal), "withdrawal");
}

}  // namespace
}  // namespace quorvel_node::gui::coins
