/*
 * Exercises the builder's parts without an App: the listing and summing functions over small
 * in-memory caches, the two creators through their public members, and the whole view laid out in
 * a harness. With no App, the view starts no send or address job, so the results depend only on
 * the values set up in each test. The helpers below build outpoints from a byte and a vout, and
 * outputs from amounts in the smallest unit.
 */
#include "app/gui/coins/tx_builder.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

#include "app/gui/testing/harness.hpp"

namespace quorvel_node::gui::coins {
namespace {

namespace op = halvern_types::transaction::outpoint;
namespace content = halvern_types::transaction::output::content;
using halvern_types::transaction::Transaction;

// The txid is one byte repeated, so points with different b are ordered by txid, while point(7, 1)
// and point(7, 256) share a txid and are ordered by vout alone.
OutPoint point(uint8_t b, uint32_t vout) {
  halvern_types::hashes::Hash h;
  h.fill(b);
  return op::Regular{halvern_types::hashes::Txid(h), vout};
}

Output value(uint64_t sats) { return Output{halvern_types::address::Address(), content::Content(sats)}; }

// Both amounts count towards the value: withdrawal(1'000, 50) is worth 1,050.
Output withdrawal(uint64_t sats, uint64_t main_fee) {
  content::Withdrawal w;
  w.value = sats;
  w.main_fee = main_fee;
  return Output{halvern_types::address::Address(), content::Content(w)};
}

// The cache is written out of key order on purpose. The two vouts 1 and 256 tell byte order from
// numeric order, since a numeric sort would put 1 first.
TEST(UtxoSelector, ListsUnspentCacheEntriesInKeyOrderWithTheirTotal) {
  const halvern::wallet::Utxos cache = {
      {point(7, 1), value(100)}, {point(7, 256), value(200)}, {point(3, 0), withdrawal(1'000, 50)}};
  Transaction base;
  utxo_selector::Listing listing = utxo_selector::list(cache, base);
  ASSERT_EQ(listing.utxos.size(), 3u);
  EXPECT_EQ(listing.utxos[0].first, point(3, 0));
  EXPECT_EQ(listing.utxos[1].first, point(7, 256));  // 00 01 00 00 before 01 00 00 00
  EXPECT_EQ(listing.utxos[2].first, point(7, 1));
  // 100 + 200 + 1,050, the withdrawal's fee included.
  EXPECT_EQ(listing.total, 1'350u);

  // "spend" moves a UTXO from the list to the inputs; "remove" puts it back at its key place.
  base.inputs.push_back(utxo_selector::spend(point(7, 256), value(200)));
  listing = utxo_selector::list(cache, base);
  ASSERT_EQ(listing.utxos.size(), 2u);
  // 1,350 less the 200 now spent; the same 200 turns up as value in.
  EXPECT_EQ(listing.total, 1'150u);
  EXPECT_EQ(tx_builder::value_in(cache, base).total, 200u);
  // Has the effect of "remove" on the only input. The listing is derived afresh from cache and
  // inputs, so nothing has to be put back.
  base.inputs.clear();
  listing = utxo_selector::list(cache, base);
  ASSERT_EQ(listing.utxos.size(), 3u);
  EXPECT_EQ(listing.utxos[1].first, point(7, 256));

  // The input carries the output's leaf hash.
  EXPECT_EQ(utxo_selector::spend(point(7, 1), value(100)).second,
            halvern_types::transaction::output::leaf_hash(
                halvern_types::transaction::output::PointedOutputRef{point(7, 1), value(100)}));
  // A null App gives an empty listing rather than a failure.
  EXPECT_TRUE(utxo_selector::list(nullptr, base).utxos.empty());
}

TEST(TxBuilder, ValueInCountsEachFoundOutpointOnceAndValueOutCountsWithdrawalFees) {
  const halvern::wallet::Utxos cache = {{point(1, 0), value(500)}};
  Transaction base;
  base.inputs.push_back(utxo_selector::spend(point(1, 0), value(500)));
  base.inputs.push_back(utxo_selector::spend(point(1, 0), value(500)));
  // The 9 cannot be counted: an input keeps only the outpoint and a leaf hash, so its value has to
  // come from the cache.
  base.inputs.push_back(utxo_selector::spend(point(2, 0), value(9)));  // no longer cached
  const tx_builder::ValueIn in = tx_builder::value_in(cache, base);
  EXPECT_EQ(in.total, 500u);
  ASSERT_EQ(in.rows.size(), 3u);
  // The repeated input still finds its output and is shown in full; only the total skips it.
  EXPECT_TRUE(in.rows[1].second);
  EXPECT_FALSE(in.rows[2].second);

  base.outputs = {value(100), withdrawal(200, 30)};
  // 100 + (200 + 30).
  EXPECT_EQ(tx_builder::value_out(base), 330u);
}

// At the window's 1280 points, with both "generate" buttons: every item of a column lies inside
// it (nothing hidden behind a sideways scrollbar, no button cut short) and the columns come in
// order. With one coin listed and nothing composed yet the four columns end at the window's
// right edge; with every grid holding the widest amount text they widen past it and the area
// scrolls sideways.
TEST(TxBuilderLayout, ColumnsFillTheWidthAndShowEveryItemWhole) {
  constexpr uint64_t kWidest = 2'100'000'000'000'001;  // 21000000.00000001 BTC
  for (const bool composed : {false, true}) {
    SCOPED_TRACE(composed ? "every grid holds the widest amount" : "one coin listed");
    halvern::wallet::Utxos cache = {{point(1, 0), value(50'100'000)}};
    tx_builder::TxBuilder builder;
    if (composed) {
      // Spending point(4, 1) moves it to the value-in grid and leaves point(1, 0) in the spend
      // grid, so both show the widest amount. In the output grid the withdrawal reaches it as
      // (kWidest - 1) + 1.
      cache = {{point(1, 0), value(kWidest)}, {point(2, 3), value(1)}, {point(4, 1), value(kWidest)}};
      builder.base_tx.inputs.push_back(utxo_selector::spend(point(4, 1), value(kWidest)));
      builder.base_tx.outputs = {withdrawal(kWidest - 1, 1), value(1)};
    }
    // The withdrawal type adds the mainchain rows and with them the second "generate" button,
    // which makes this the fullest form of the create column.
    builder.utxo_creator.utxo_type = utxo_creator::UtxoType::Withdrawal;
    testing::Harness h([&] { testing::in_root([&] { builder.show(nullptr, cache); }); });
    h.step(3);

    const float padding = ImGui::GetStyle().WindowPadding.x;
    const float right_edge = ImGui::GetMainViewport()->WorkSize.x - padding;
    float left = 0;
    for (const char* column : {"spend_utxo", "value_in", "value_out", "create"}) {
      const auto panel = h.find(std::string("tx_builder/") + column, probe::Kind::Panel);
      ASSERT_TRUE(panel) << column;
      // `left` is the right edge of the column before, so this checks both the order and that
      // columns do not overlap.
      EXPECT_GT(panel->x0, left) << column;
      left = panel->x1;
      const std::string inside = std::string("tx_builder/") + column + "/";
      int items = 0;
      for (const probe::Item& item : h.items()) {
        // The trailing slash keeps the panel's own entry out and leaves what is drawn inside it.
        if (!item.id.starts_with(inside)) continue;
        ++items;
        // Half a point of slack absorbs rounding of positions.
        EXPECT_GE(item.x0, panel->x0 + padding - 0.5f) << item.id;
        EXPECT_LE(item.x1, panel->x1 - padding + 0.5f)
            << item.id << " ends at " << item.x1 << ", its column at " << panel->x1;
      }
      // Guards the bounds checks above: they would pass without testing anything if the prefix
      // matched no item.
      EXPECT_GT(items, 3) << column;
    }
    if (composed) {
      EXPECT_TRUE(h.shows("21000000.00000001 BTC"));
      // After the loop `left` holds the right edge of the last column, "create".
      EXPECT_GT(left, right_edge);
    } else {
      EXPECT_TRUE(h.shows("0.50100000 BTC"));
      EXPECT_NEAR(left, right_edge, 1.0f);
    }
    int generate = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const probe::Item& item : h.items()) generate += item.kind == probe::Kind::Button && item.text == "generate";
    EXPECT_EQ(generate, 2);
  }
}

TEST(TxCreator, FollowsTheComposedTransactionAndComparesValues) {
  tx_creator::TxCreator creator;
  Transaction base;
  // A new creator has no final_tx, so this first sync copies the transaction whatever its txid is.
  creator.sync(base);
  ASSERT_TRUE(creator.final_tx);
  EXPECT_EQ(creator.tx_id, base.txid());  // the empty transaction's txid
  EXPECT_TRUE(creator.enough_value_in());  // fee 0

  base.outputs.push_back(value(10));
  // 42 is just a marker: it disappears if sync replaces the copy and survives if it does not. Here
  // the new output changes the txid, so the copy is replaced.
  creator.final_tx->proof.targets.push_back(42);  // a proof the last send rebuilt
  creator.sync(base);
  EXPECT_EQ(creator.final_tx->outputs, base.outputs);
  EXPECT_TRUE(creator.final_tx->proof.targets.empty());

  // Unchanged composition: the copy and its proof stay.
  creator.final_tx->proof.targets.push_back(42);
  creator.sync(base);
  EXPECT_EQ(creator.final_tx->proof.targets.size(), 1u);

  // The totals are set by hand, as the columns would do: 5 against 10 falls short, while 5 against
  // 5 is enough and leaves a fee of 0.
  creator.value_in = 5;
  creator.value_out = 10;
  EXPECT_FALSE(creator.enough_value_in());  // "Not Enough Value In"
  creator.value_out = 5;
  EXPECT_TRUE(creator.enough_value_in());
}

TEST(UtxoCreator, BuildsTheOutputOfTheChosenType) {
  utxo_creator::UtxoCreator creator;
  // The texts start empty, and an empty address or amount does not parse.
  EXPECT_FALSE(creator.output());
  creator.address = halvern_types::address::Address().as_base58();
  creator.value = "1.5";
  auto regular = creator.output();
  ASSERT_TRUE(regular);
  // 1.5 coins at 100,000,000 units each.
  EXPECT_EQ(halvern_types::transaction::get_value(*regular), 150'000'000u);

  creator.utxo_type = utxo_creator::UtxoType::Withdrawal;
  EXPECT_FALSE(creator.output());  // the mainchain rows are needed now
  creator.main_address = "tb1qqqqqp399et2xygdj5xreqhjjvcmzhxw4aywxecjdzew6hylgvsesrxh6hy";  // any network
  EXPECT_FALSE(creator.output());
  creator.main_fee = "0.0001";
  auto withdrawal_output = creator.output();
  ASSERT_TRUE(withdrawal_output);
  // 150,000,000 for the value plus 10,000 for the fee.
  EXPECT_EQ(halvern_types::transaction::get_value(*withdrawal_output), 150'010'000u);

  // The address is needed for both types, so spoiling it blocks a withdrawal whose other texts are
  // all still good.
  creator.address = "not an address";
  EXPECT_FALSE(creator.output());
  EXPECT_EQ(utxo_creator::to_string(utxo_creator::UtxoType::Regular), "regular");
  EXPECT_EQ(utxo_creator::to_string(utxo_creator::UtxoType::Withdrawal), "withdrawal");
}

}  // namespace
}  // namespace quorvel_node::gui::coins
