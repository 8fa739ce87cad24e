/*
 * Checks transaction validation and proof regeneration against a chain funded with two coins,
 * worth 1000 and 2000. Most refusals are table-driven: each row builds a signed transaction,
 * alters it if needed and names the error expected from a read-only validation. The remaining
 * tests connect blocks, so they take a new read transaction after each connect to see the changed
 * outputs and accumulator.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/state/state.hpp"
#include "lib/state/test_support.hpp"

namespace halvern::state {
namespace {

using namespace halvern::state::testing;
using Kind = Error::Kind;

class TransactionTest : public ::testing::Test {
 protected:
  TransactionTest() : funding(chain.fund({1000, 2000})) {}

  // The kind `validate_transaction` refuses `tx` with; none when it passes.
  std::optional<Kind> refusal(const Authorized<Transaction>& tx) {
    auto txn = chain.read();
    try {
      chain.state().validate_transaction(txn, kBatchKey, tx);
    } catch (const Error& e) {
      return e.kind();
    }
    return std::nullopt;
  }

  // Must be declared before `funding`, whose initializer connects a block on this chain; members
  // are initialized in declaration order.
  TestChain chain;
  Block funding;
};

// No row connects a block, so the same 1000 coin stays unspent and can be used by each of them.
// Rows with more than one fault fix the order in which the checks report.
TEST_F(TransactionTest, ValidationRefusalsInOrder) {
  const Coin coin = coinbase_coin(funding, 0);
  Wallet& wallet = chain.wallet();
  struct Case {
    std::string name;
    // A function delays building and signing until the row is run.
    std::function<Authorized<Transaction>()> make;
    std::optional<Kind> expected;
  };
  const std::vector<Case> cases = {
      {"a transfer", [&] { return chain.transfer(coin, 10); }, std::nullopt},
      {"an unknown output",
       [&] {
         // No block created this outpoint, so filling the inputs fails before any key or signature
         // is looked at.
         return chain.transfer({outpoint::Regular{{}, 9}, value_output(wallet.new_address(), 5)}, 0);
       },
       Kind::NoUtxo},
      // No inputs, no authorizations: an empty signature batch does not verify, so such
      // transactions are not relayed (blocks may still hold them).
      {"no inputs and no outputs", [] { return Authorized<Transaction>{}; }, Kind::Authorization},
      {"one authorization more than inputs",
       [&] {
         auto tx = chain.transfer(coin, 0);
         // Both signatures come from the right owner. The address check compares only the one pair
         // that exists and passes, so the surplus is caught by the signature verification.
         wallet.sign(tx, {coin.output.address, coin.output.address});
         return tx;
       },
       Kind::Authorization},
      {"a key of another address",
       [&] {
         auto tx = chain.transfer(coin, 0);
         // The signature itself is valid for the new key; what fails is the match between that
         // key's address and the spent output's.
         wallet.sign(tx, {wallet.new_address()});
         return tx;
       },
       Kind::WrongPubKeyForAddress},
      {"a leaf hash of another output",
       [&] {
         auto tx = chain.transfer(coin, 0);
         tx.transaction.inputs[0].second[0] ^= 1;
         // Signing again after the bit flip is needed because signatures cover the transaction.
         // With the old signature the refusal would be Authorization and the leaf check would not
         // be reached.
         wallet.sign(tx, {coin.output.address});
         return tx;
       },
       Kind::UtxoHashMismatch},
      {"more out than in", [&] { return wallet.spend({coin}, {value_output(wallet.new_address(), 1001)}); },
       Kind::NotEnoughValueIn},
      {"a game deposit of 1", [&] { return wallet.spend({coin}, {game_deposit_output(1)}); }, std::nullopt},
      {"a game deposit of 0 with an address",
       [&] {
         // Carries two faults, a zero value and an address, to show that the value is checked
         // first.
         Output deposit = game_deposit_output(0);
         deposit.address = wallet.new_address();
         return wallet.spend({coin}, {deposit});
       },
       Kind::GameDepositZeroValue},
      {"a game deposit with an address",
       [&] {
         Output deposit = game_deposit_output(1);
         deposit.address = wallet.new_address();
         return wallet.spend({coin}, {deposit});
       },
       Kind::GameDepositAddress},
      {"a game deposit to an invalid account",
       [&] {
         Output deposit = game_deposit_output(1);
         std::get<content::GameDeposit>(deposit.content).account = {};
         return wallet.spend({coin}, {deposit});
       },
       Kind::GameDepositAccount},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.make()), c.expected) << c.name;
}

TEST_F(TransactionTest, FeesAndWithdrawalOutputs) {
  const Coin coin = coinbase_coin(funding, 1);
  Wallet& wallet = chain.wallet();
  // A withdrawal output takes both its value and its main fee from the input: 2000 - (1500 + 400)
  // leaves a fee of 100.
  auto withdrawal = wallet.spend({coin}, {withdrawal_output(wallet.new_address(), 1500, 400)});
  {
    auto txn = chain.read();
    EXPECT_EQ(chain.state().validate_transaction(txn, kBatchKey, withdrawal), 100u);
  }
  // The coinbase claims exactly the 100 in fees, as no game payouts are passed to the connect.
  chain.connect(chain.build({value_output(wallet.new_address(), 100)}, {withdrawal}));
  // Spending it again, signed by its owner, is refused for its kind.
  auto respend = wallet.spend({output_coin(withdrawal, 0)}, {value_output(wallet.new_address(), 1)});
  auto txn = chain.read();
  const auto error = error_of([&] { chain.state().validate_transaction(txn, kBatchKey, respend); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::SpendWithdrawalOutput);
  EXPECT_EQ(error->outpoint(), output_coin(withdrawal, 0).outpoint);
}

TEST_F(TransactionTest, RegenerateProofFollowsTheAccumulator) {
  const Coin coin = coinbase_coin(funding, 0);
  auto tx = chain.transfer(coin, 0);
  {
    auto txn = chain.read();
    chain.state().regenerate_proof(txn, tx.transaction);
    const std::vector leaves = {halvern_types::NodeHash::some(tx.transaction.inputs[0].second)};
    EXPECT_TRUE(chain.state().get_accumulator(txn).verify(tx.transaction.proof, leaves));
  }
  // A separate transfer spends the coin, which removes its leaf from the accumulator while `tx`
  // keeps the proof made earlier.
  chain.connect(chain.build({}, {chain.transfer(coin, 0)}));
  auto txn = chain.read();
  const auto kept = tx.transaction.proof;
  const auto error = error_of([&] { chain.state().regenerate_proof(txn, tx.transaction); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::Utreexo);
  // The failed call must leave the old proof untouched, not cleared or half replaced.
  EXPECT_EQ(tx.transaction.proof, kept);
}

}  // namespace
}  // namespace halvern::state
