/*
 * Checks the mempool tab in two parts: the rows built from transactions, and the columns drawn
 * from a snapshot. The row tests make transactions by hand and price them through a lookup over a
 * fixed map, so they need no node or wallet. The layout test feeds rows made the same way into a
 * snapshot, draws it in a harness without an App, and inspects the positions of the recorded
 * items.
 */
#include "app/gui/mempool_explorer.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <map>
#include <memory>
#include <string>

#include "app/gui/testing/harness.hpp"

namespace quorvel_node::gui::mempool_explorer {
namespace {

namespace op = halvern_types::transaction::outpoint;
namespace content = halvern_types::transaction::output::content;
using halvern_types::transaction::output::Output;
using halvern_types::transaction::outpoint::OutPoint;

constexpr uint64_t kCoin = 100'000'000;

// The hash is one byte repeated, so a different `b` gives a different txid and a predictable short
// text.
OutPoint point(uint8_t b, uint32_t vout) {
  halvern_types::hashes::Hash h;
  h.fill(b);
  return op::Regular{halvern_types::hashes::Txid(h), vout};
}

Output value(uint64_t sats) { return Output{halvern_types::address::Address(), content::Content(sats)}; }

// The leaf hashes stay zero and no authorizations are set: `row` ignores the leaf and verifies
// nothing.
halvern::node::Authorized<halvern::node::Transaction> spending(std::vector<OutPoint> inputs, std::vector<Output> outputs) {
  halvern::node::Authorized<halvern::node::Transaction> tx;
  for (const OutPoint& p : inputs) tx.transaction.inputs.emplace_back(p, halvern_types::hashes::Hash{});
  tx.transaction.outputs = std::move(outputs);
  return tx;
}

// The returned function owns the map, so a temporary passed at the call is enough. An outpoint
// without an entry gives none, which `row` reports as unknown.
Lookup from(std::map<OutPoint, Output> known) {
  return [known = std::move(known)](const OutPoint& p) -> std::optional<Output> {
    auto it = known.find(p);
    if (it == known.end()) return std::nullopt;
    return it->second;
  };
}

TEST(MempoolExplorerRow, PricesEachTransactionFromTheOutputsItSpends) {
  // Both parts count on either side of a transaction: 60,000 + 2,000 = 62,000.
  content::Withdrawal withdrawal;
  withdrawal.value = 60'000;
  withdrawal.main_fee = 2'000;
  const Output withdrawal_output{halvern_types::address::Address(), content::Content(withdrawal)};
  struct Case {
    const char* name;
    std::vector<OutPoint> inputs;
    std::vector<Output> outputs;
    Pricing pricing;
    std::optional<uint64_t> value_in;
    uint64_t value_out;
    // The list's second and third cells.
    const char* value_out_cell;
    // Empty for an invalid transaction, whose fee `row` leaves unset.
    const char* fee_cell;
  };
  // There is no entry for point(9, 0), which makes the last case unknown.
  const Lookup lookup = from({{point(1, 0), value(kCoin)}, {point(2, 0), value(50'000)}, {point(3, 0), withdrawal_output}});
  // The second and third cases stand on either side of the limit: 50,000 in against 50,000 out is
  // a fee of 0, while 50,001 out is invalid. In the last case one input is priced, yet the whole
  // value in is none, because a partial sum would give a wrong fee.
  const Case cases[] = {
      {"one coin in, 0.9999 out: fee 0.0001", {point(1, 0)}, {value(99'990'000)}, Pricing::Fee, kCoin, 99'990'000,
       "0.99990000 BTC", "0.00010000 BTC"},
      {"in equals out: fee 0", {point(2, 0)}, {value(50'000)}, Pricing::Fee, 50'000, 50'000, "0.00050000 BTC",
       "0 BTC"},
      {"less in than out", {point(2, 0)}, {value(50'001)}, Pricing::Invalid, 50'000, 50'001, "invalid", ""},
      {"a withdrawal counts value plus main fee, in and out", {point(3, 0)}, {withdrawal_output}, Pricing::Fee, 62'000,
       62'000, "0.00062000 BTC", "0 BTC"},
      {"an output found nowhere", {point(1, 0), point(9, 0)}, {value(1)}, Pricing::Unknown, std::nullopt, 1,
       "0.00000001 BTC", "unknown"},
  };
  for (const Case& c : cases) {
    // The qualified name is needed: the variable being declared hides the function `row` in its
    // own initializer.
    const TransactionRow row = mempool_explorer::row(spending(c.inputs, c.outputs), lookup);
    EXPECT_EQ(row.pricing(), c.pricing) << c.name;
    EXPECT_EQ(row.value_in, c.value_in) << c.name;
    EXPECT_EQ(row.value_out, c.value_out) << c.name;
    EXPECT_EQ(row.list_txid, row.txid.substr(0, 8)) << c.name;
    EXPECT_EQ(row.list_value_out, c.value_out_cell) << c.name;
    EXPECT_EQ(row.list_fee, c.fee_cell) << c.name;
    ASSERT_EQ(row.inputs.size(), c.inputs.size()) << c.name;
    EXPECT_EQ(row.outputs.size(), c.outputs.size()) << c.name;
  }
  const TransactionRow fee = row(spending({point(1, 0)}, {value(99'990'000)}), lookup);
  // 100,000,000 in less 99,990,000 out.
  EXPECT_EQ(fee.fee(), 10'000u);
  EXPECT_EQ(fee.txid.size(), 64u);
  EXPECT_EQ(fee.inputs[0].kind, "regular");
  // The first eight hex digits of a hash filled with byte 1, then the vout.
  EXPECT_EQ(fee.inputs[0].outpoint, "01010101:0");
  EXPECT_EQ(fee.inputs[0].value, kCoin);
  EXPECT_EQ(fee.inputs[0].value_text, "1 BTC");
  EXPECT_EQ(fee.outputs[0].address, "11111111");
  EXPECT_EQ(fee.outputs[0].value_text, "0.99990000 BTC");
  EXPECT_GT(fee.size, 0u);
  EXPECT_EQ(fee.txid_line, "Txid:             " + fee.txid);
  EXPECT_TRUE(fee.size_line.starts_with("Transaction size: ")) << fee.size_line;
  EXPECT_TRUE(fee.size_line.ends_with(" B")) << fee.size_line;

  // Only the second input is missing, so the unknown mark must fall on that input's own row.
  const TransactionRow unknown = row(spending({point(1, 0), point(9, 0)}, {value(1)}), lookup);
  EXPECT_EQ(unknown.inputs[1].value, std::nullopt);
  EXPECT_EQ(unknown.inputs[1].value_text, "unknown");
}

TEST(MempoolExplorerRow, SumsSaturate) {
  const TransactionRow row = mempool_explorer::row(
      spending({point(1, 0), point(1, 1)}, {value(UINT64_MAX), value(1)}),
      from({{point(1, 0), value(UINT64_MAX)}, {point(1, 1), value(UINT64_MAX)}}));
  // Sums that wrapped would give 0 out and UINT64_MAX - 1 in. Both stop at the maximum instead, so
  // they compare equal and the transaction counts as having a fee, of 0.
  EXPECT_EQ(row.value_out, UINT64_MAX);
  EXPECT_EQ(row.value_in, UINT64_MAX);
  EXPECT_EQ(row.pricing(), Pricing::Fee);
}

// At the window's 1280 points and at 1000: every text of every column lies inside its column
// (no amount cut at its cell, no txid cut at the "Viewing" column's edge), the cells of a row do
// not overlap, and every column lies inside the window (columns that do not fit beside the list
// wrap below it).
TEST(MempoolExplorerLayout, ColumnsShowEveryAmountAndTheTxidWhole) {
  constexpr uint64_t kWidest = 2'100'000'000'000'001;  // 21000000.00000001 BTC
  const Lookup lookup = from({{point(1, 0), value(149'900'000)}, {point(2, 7), value(kWidest)}});
  std::vector<std::shared_ptr<const TransactionRow>> rows;
  rows.push_back(std::make_shared<const TransactionRow>(
      row(spending({point(1, 0)}, {value(119'880'000), value(30'000'000)}), lookup)));  // fee 0.0002
  // The output is one unit less than the input, so the longest amount, with all its decimals,
  // stands in the "Inputs" column.
  rows.push_back(std::make_shared<const TransactionRow>(row(spending({point(2, 7)}, {value(kWidest - 1)}), lookup)));
  const auto snapshot = std::make_shared<const Snapshot>(snapshot_of(std::move(rows)));
  for (const float width : {1280.0f, 1000.0f}) {
    SCOPED_TRACE(width);
    // Declared before the harness, whose drawing callback refers to it, so that it outlives the
    // harness.
    MemPoolExplorer explorer;
    testing::Harness h([&] { testing::in_root([&] { explorer.show(snapshot); }); });
    ImGui::GetIO().DisplaySize = ImVec2(width, 720);
    for (const std::size_t selected : {0, 1}) {
      explorer.selected = selected;
      h.step(3);
      // For the first row this is its value out, 119,880,000 + 30,000,000 = 149,880,000; for the
      // second it is the value of its input.
      ASSERT_TRUE(h.shows(selected == 0 ? "1.49880000 BTC" : "21000000.00000001 BTC"));
      // The first row's fee stays in the list whichever row is selected.
      EXPECT_TRUE(h.shows("0.00020000 BTC"));
      EXPECT_TRUE(h.shows("Txid:             " + (*snapshot)[selected].txid));
      const float padding = ImGui::GetStyle().WindowPadding.x;
      for (const char* column : {"transactions_column", "inputs_column", "outputs_column", "viewing_column"}) {
        const auto panel = h.find(std::string("mempool/") + column, probe::Kind::Panel);
        ASSERT_TRUE(panel) << column;
        EXPECT_GE(panel->x0, 0.0f) << column;
        EXPECT_LE(panel->x1, width) << column;
        const std::string inside = std::string("mempool/") + column + "/";
        std::vector<probe::Item> texts;
        for (const probe::Item& item : h.items()) {
          // The trailing slash in `inside` leaves out the column's own panel; panels nested in it
          // are skipped too, since only the texts must keep within the padding.
          if (!item.id.starts_with(inside) || item.kind == probe::Kind::Panel) continue;
          texts.push_back(item);
          // Half a point of tolerance on both edges allows for rounding.
          EXPECT_GE(item.x0, panel->x0 + padding - 0.5f) << item.id;
          EXPECT_LE(item.x1, panel->x1 - padding + 0.5f)
              << item.id << " ends at " << item.x1 << ", its column at " << panel->x1;
        }
        // Without this, a column that drew nothing would pass the checks on its texts.
        EXPECT_GE(texts.size(), 3u) << column;
        for (const probe::Item& a : texts) {
          for (const probe::Item& b : texts) {
            // Texts with the same top are cells of one row. Each pair comes up in both orders, and
            // the strict comparison keeps the one with `a` on the left; it also rules out
            // comparing an item with itself.
            if (a.y0 == b.y0 && a.x0 < b.x0) {
              EXPECT_LE(a.x1, b.x0) << a.id << " runs into " << b.id;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvel_node::gui::mempool_explorer
