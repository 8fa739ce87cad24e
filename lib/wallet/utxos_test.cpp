/*
 * Exercises the output records and the balance against real stores on disk. The first test takes
 * one wallet through putting, replacing, spending and deleting, then looks into the spent records
 * directly. The second runs a table of output sets, each either with its expected balance or with
 * the overflow error expected instead.
 */
#include <gtest/gtest.h>

#include "lib/wallet/state.hpp"
#include "lib/wallet/test_support.hpp"

namespace halvern::wallet {
namespace {

using testing::outpoint;
using testing::value_output;
using testing::WalletTest;
namespace content = halvern_types::transaction::output::content;

TEST_F(WalletTest, PutSpendDelete) {
  Wallet& w = open();
  EXPECT_TRUE(w.get_utxos().empty());
  const Address a = testing::filled_address(1);
  const Utxos utxos = {{outpoint(1), value_output(a, 10)}, {outpoint(2), value_output(a, 20)}, {outpoint(3), value_output(a, 30)}};
  w.put_utxos(utxos);
  EXPECT_EQ(w.get_utxos(), utxos);
  // Putting again replaces.
  w.put_utxos({{outpoint(1), value_output(a, 11)}});
  EXPECT_EQ(w.get_utxos().at(outpoint(1)), value_output(a, 11));

  const InPoint in(halvern_types::transaction::InPointRegular{halvern_types::hashes::Txid(), 4});
  // One recorded and one unknown outpoint go into the same call, which shows that the unknown one
  // is skipped without stopping the batch.
  const std::pair<OutPoint, InPoint> spent[] = {{outpoint(2), in}, {outpoint(9), in}};
  w.spend_utxos(spent);
  const OutPoint deleted[] = {outpoint(3), outpoint(8)};
  w.delete_utxos(deleted);
  EXPECT_EQ(w.get_utxos(), (Utxos{{outpoint(1), value_output(a, 11)}}));

  // The spent records are read through their database by name. The transaction is a write one
  // because LMDB can create a named database only in such a transaction; it is not committed here.
  auto txn = w.env().begin_write();
  auto stxos = StxosDb::create(txn, "stxos");
  EXPECT_EQ(stxos.try_get(txn, OutPointKey(outpoint(2))), (SpentOutput{value_output(a, 20), in}));
  EXPECT_FALSE(stxos.contains(txn, OutPointKey(outpoint(3))));  // deleted, not spent
  EXPECT_FALSE(stxos.contains(txn, OutPointKey(outpoint(9))));  // never put
}

TEST_F(WalletTest, Balance) {
  struct Case {
    std::vector<Output> outputs;
    std::optional<Balance> balance;  // none: AmountOverflow
  };
  const Address a;
  const uint64_t max = UINT64_MAX;
  // In the second case 1000 + 500 = 1500 is available, and the withdrawal adds 300 + 20 to the
  // total only, giving 1820.
  const std::vector<Case> cases = {
      {{}, Balance{0, 0}},
      {{value_output(a, 1000), Output{a, content::Content(content::GameDeposit{500, {}})},
        testing::withdrawal_output(a, 300, 20)},
       Balance{1820, 1500}},
      // A withdrawal's value and fee saturate instead of failing.
      {{testing::withdrawal_output(a, max, 5)}, Balance{max, 0}},
      {{value_output(a, max), value_output(a, 1)}, std::nullopt},
      {{value_output(a, max), testing::withdrawal_output(a, 1, 0)}, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Each case opens its own directory, so outputs of an earlier case cannot count in a later
    // one.
    Wallet w = Wallet::open(root_ / std::to_string(i));
    Utxos utxos;
    for (size_t k = 0; k < cases[i].outputs.size(); ++k) utxos.emplace(outpoint(static_cast<uint8_t>(k)), cases[i].outputs[k]);
    w.put_utxos(utxos);
    if (cases[i].balance) {
      EXPECT_EQ(w.get_balance(), *cases[i].balance);
    } else {
      try {
        w.get_balance();
        ADD_FAILURE() << "no overflow";
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::AmountOverflow);
        EXPECT_EQ(std::string(e.what()), "Bitcoin amount overflow");
      }
    }
  }
}

}  // namespace
}  // namespace halvern::wallet
