/*
 * Runs coin selection and the transaction builders against wallets opened in a test directory.
 * `SelectCoins` is a table of coins, an amount and the expected choice. The builder tests share
 * `BuildTest`, whose `fund` stores coins in a seeded wallet and builds the accumulator that
 * matches them, so that proofs can be made and checked. Expected change addresses are derived from
 * the seed apart from the wallet, starting at index 500 because setting the seed already fills the
 * indexes below it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "lib/wallet/state.hpp"
#include "lib/wallet/test_support.hpp"

namespace halvern::wallet {
namespace {

using testing::outpoint;
using testing::value_output;
using testing::WalletTest;
namespace content = halvern_types::transaction::output::content;
using halvern_types::transaction::output::node_hash;
using halvern_types::transaction::output::PointedOutputRef;

// The accumulator holding exactly the leaves of `utxos`.
Accumulator accumulator_of(const Utxos& utxos) {
  halvern_types::AccumulatorDiff diff;
  for (const auto& [o, out] : utxos) diff.insert(node_hash(PointedOutputRef{o, out}));
  Accumulator acc;
  acc.apply_diff(std::move(diff));
  return acc;
}

// Checks the inputs: each spends one of `utxos` with its leaf hash, and the proof holds.
void expect_inputs_proved(const Transaction& tx, const Utxos& utxos, const Accumulator& acc) {
  std::vector<halvern_types::NodeHash> leaves;
  for (const auto& [o, leaf] : tx.inputs) {
    // Stops this helper before `at` could throw for an unknown outpoint; the calling test carries
    // on.
    ASSERT_TRUE(utxos.contains(o));
    EXPECT_EQ(leaf, halvern_types::transaction::output::leaf_hash(PointedOutputRef{o, utxos.at(o)}));
    leaves.push_back(node_hash(PointedOutputRef{o, utxos.at(o)}));
  }
  EXPECT_TRUE(acc.verify(tx.proof, leaves));
}

TEST_F(WalletTest, SelectCoins) {
  struct Case {
    std::vector<Output> coins;
    Amount amount;
    std::optional<std::vector<Amount>> chosen;  // sorted; none: NotEnoughFunds
  };
  const Address a;
  const auto w = [&](Amount v, Amount fee) { return testing::withdrawal_output(a, v, fee); };
  const auto v = [&](Amount value) { return value_output(a, value); };
  // Some traces: with 3, 4 and 50 for 6, the total 7 is above 6 before 50 is reached. With 7 and 3
  // for 0, the total 0 is not above 0, so the smallest coin goes in. A lone 5 covers 5 because the
  // coins run out at equality, but it cannot cover 6.
  const std::vector<Case> cases = {
      {{v(5), v(10)}, 5, std::vector<Amount>{5, 10}},  // a total equal to the amount takes one more coin
      {{v(3), v(4), v(50)}, 6, std::vector<Amount>{3, 4}},
      {{v(7), v(3)}, 0, std::vector<Amount>{3}},
      {{}, 0, std::vector<Amount>{}},
      {{v(5)}, 5, std::vector<Amount>{5}},
      {{v(5)}, 6, std::nullopt},
      {{w(5, 1)}, 1, std::nullopt},
      {{w(1, 0), v(2), v(3)}, 4, std::vector<Amount>{2, 3}},  // withdrawals are skipped
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // A directory for each case, so that no coins are left over from the one before.
    Wallet wallet = Wallet::open(root_ / std::to_string(i));
    Utxos utxos;
    for (size_t k = 0; k < cases[i].coins.size(); ++k) utxos.emplace(outpoint(static_cast<uint8_t>(k)), cases[i].coins[k]);
    wallet.put_utxos(utxos);
    if (!cases[i].chosen) {
      EXPECT_EQ(testing::error_kind([&] { wallet.select_coins(cases[i].amount); }), Error::Kind::NotEnoughFunds);
      continue;
    }
    const Selection s = wallet.select_coins(cases[i].amount);
    std::vector<Amount> chosen;
    Amount total = 0;
    for (const auto& [o, out] : s.coins) {
      EXPECT_EQ(utxos.at(o), out);
      chosen.push_back(halvern_types::transaction::get_value(out));
      total += chosen.back();
    }
    // The selection's map goes by outpoint, not by amount, so the amounts are sorted before
    // comparing.
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, *cases[i].chosen);
    EXPECT_EQ(s.total, total);
  }
}

// Holds the funded coins and their accumulator. Call `fund` first: until then `acc_` is empty and
// proves no coin.
class BuildTest : public WalletTest {
 protected:
  // A wallet with a seed and the given coins, paid to its first address.
  Wallet& fund(std::initializer_list<Amount> values) {
    Wallet& w = open_with_seed(9);
    // Must use the seed number given to `open_with_seed`, or the coins would pay an address that
    // is not the wallet's.
    const KeyChain keys(testing::seed_of(9));
    uint8_t n = 1;
    for (Amount value : values) utxos_.emplace(outpoint(n++), value_output(keys.address(0), value));
    w.put_utxos(utxos_);
    acc_ = accumulator_of(utxos_);
    return w;
  }
  Address address(uint32_t index) const { return KeyChain(testing::seed_of(9)).address(index); }

  Utxos utxos_;
  Accumulator acc_;
};

// The coin of 10 covers 5 + 3 + 2 exactly. The destinations are passed high first to show that the
// map's order, not the caller's, decides the outputs.
TEST_F(BuildTest, TransferPaysInAddressOrderThenAlwaysChange) {
  Wallet& w = fund({10});
  const Address low = testing::filled_address(1), high = testing::filled_address(2);
  // Exactly covered: the change output is there, with 0.
  const Transaction tx = w.create_transaction_many(acc_, {{high, 5}, {low, 3}}, 2);
  expect_inputs_proved(tx, utxos_, acc_);
  ASSERT_EQ(tx.outputs.size(), 3u);
  EXPECT_EQ(tx.outputs[0], value_output(low, 3));
  EXPECT_EQ(tx.outputs[1], value_output(high, 5));
  EXPECT_EQ(tx.outputs[2], value_output(address(500), 0));

  // The first build recorded nothing about the coin, so it is picked again here: 10 - 4 - 1 leaves
  // 5. It did use up address 500, hence 501.
  const Transaction single = w.create_transaction(acc_, low, 4, 1);
  ASSERT_EQ(single.outputs.size(), 2u);
  EXPECT_EQ(single.outputs[0], value_output(low, 4));
  EXPECT_EQ(single.outputs[1], value_output(address(501), 5));
}

TEST_F(BuildTest, WithdrawalThenChangeToTwoNewAddresses) {
  Wallet& w = fund({60, 100});
  const auto main_address = halvern_types::util::BitcoinAddress::placeholder();
  const Transaction tx = w.create_withdrawal(acc_, main_address, 50, 5, 5);
  expect_inputs_proved(tx, utxos_, acc_);
  // 60 is not above 60, so 100 is taken too.
  EXPECT_EQ(tx.inputs.size(), 2u);
  ASSERT_EQ(tx.outputs.size(), 2u);
  EXPECT_EQ(tx.outputs[0], (Output{address(500), content::Content(content::Withdrawal{50, 5, main_address})}));
  // The inputs hold 160 and 50 + 5 + 5 = 60 is spent, so 100 comes back.
  EXPECT_EQ(tx.outputs[1], value_output(address(501), 100));
}

TEST_F(BuildTest, GameFundHasChangeOnlyWhenPositive) {
  Wallet& w = fund({100});
  const AccountKey account{7};
  const Transaction exact = w.create_game_fund(acc_, account, 90, 10);
  expect_inputs_proved(exact, utxos_, acc_);
  ASSERT_EQ(exact.outputs.size(), 1u);
  EXPECT_EQ(exact.outputs[0], (Output{Address(), content::Content(content::GameDeposit{90, account})}));
  EXPECT_EQ(w.get_num_addresses(), 500u);

  const Transaction with_change = w.create_game_fund(acc_, account, 80, 10);
  ASSERT_EQ(with_change.outputs.size(), 2u);
  EXPECT_EQ(with_change.outputs[1], value_output(address(500), 10));
}

TEST_F(BuildTest, FailuresTakeNoAddress) {
  Wallet& w = fund({10});
  const Address dest = testing::filled_address(1);
  struct Case {
    std::function<void()> build;
    Error::Kind kind;
  };
  // The overflows hit different sums: the destinations together, value plus fee, value plus fee
  // plus main fee, and deposit plus fee. Asking for 10 + 1 = 11 exceeds the one coin of 10. The
  // last case needs only 6, so selection succeeds and the failure comes from the proof.
  const std::vector<Case> cases = {
      {[&] { w.create_transaction_many(acc_, {}, 1); }, Error::Kind::NoTransferDestination},
      {[&] { w.create_transaction_many(acc_, {{dest, UINT64_MAX}, {testing::filled_address(2), 1}}, 0); },
       Error::Kind::AmountOverflow},
      {[&] { w.create_transaction(acc_, dest, UINT64_MAX, 1); }, Error::Kind::AmountOverflow},
      {[&] { w.create_withdrawal(acc_, halvern_types::util::BitcoinAddress::placeholder(), 1, UINT64_MAX, 0); },
       Error::Kind::AmountOverflow},
      {[&] { w.create_game_fund(acc_, {}, UINT64_MAX, 1); }, Error::Kind::AmountOverflow},
      {[&] { w.create_transaction(acc_, dest, 10, 1); }, Error::Kind::NotEnoughFunds},
      // The accumulator does not hold the coin.
      {[&] { w.create_transaction(Accumulator(), dest, 5, 1); }, Error::Kind::Utreexo},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(testing::error_kind(cases[i].build), cases[i].kind);
  }
  // Checked once after the loop: an address taken by any failed case would show in the count.
  EXPECT_EQ(w.get_num_addresses(), 500u);
}

}  // namespace
}  // namespace halvern::wallet
