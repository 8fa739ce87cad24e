/*
 * Tests signing against the chain's own verification and checks each way a lookup can fail. The
 * fixture gives the wallet three outputs on two addresses and enters the same outputs in an
 * accumulator, so that real transfers can be built. Signing is then examined for input order, key
 * reuse, fresh randomness and independence from the proof.
 */
#include <gtest/gtest.h>

#include "lib/wallet/state.hpp"
#include "lib/wallet/test_support.hpp"
#include "types/authorization/signing.hpp"

namespace halvern::wallet {
namespace {

using testing::outpoint;
using testing::value_output;
using testing::WalletTest;
using halvern_types::transaction::output::node_hash;
using halvern_types::transaction::output::PointedOutputRef;

constexpr std::array<uint8_t, 32> kBatchKey{1, 2, 3};

class AuthorizeTest : public WalletTest {
 protected:
  // Outputs 1 and 2 pay address 0 and output 3 pays address 1, so signing all three meets both a
  // repeated and a new key.
  void SetUp() override {
    WalletTest::SetUp();
    Wallet& w = open_with_seed(3);
    const KeyChain keys(testing::seed_of(3));
    utxos_ = {{outpoint(1), value_output(keys.address(0), 10)},
              {outpoint(2), value_output(keys.address(0), 20)},
              {outpoint(3), value_output(keys.address(1), 30)}};
    w.put_utxos(utxos_);
    halvern_types::AccumulatorDiff diff;
    // The accumulator receives one leaf hash for each output that the wallet holds, so the two
    // agree when `create_transaction` is given both.
    for (const auto& [o, out] : utxos_) diff.insert(node_hash(PointedOutputRef{o, out}));
    acc_.apply_diff(std::move(diff));
  }

  Utxos utxos_;
  Accumulator acc_;
};

TEST_F(AuthorizeTest, SignedTransfersVerify) {
  Wallet& w = *wallet_;
  // All three coins: two share an address.
  const Transaction tx = w.create_transaction(acc_, testing::filled_address(1), 40, 5);
  // Asserted, not just expected, because the loops below index inputs 0 to 2.
  ASSERT_EQ(tx.inputs.size(), 3u);
  const AuthorizedTransaction first = w.authorize(platform::frost::os_random, tx);
  EXPECT_EQ(first.transaction, tx);
  ASSERT_EQ(first.authorizations.size(), 3u);
  // The chain's check of the signatures (the ownership of the spent outputs is checked here).
  EXPECT_NO_THROW(halvern_types::authorization::verify_authorized_transaction(kBatchKey, first));
  // Verification does not tie a key to the output it spends, so the address derived from each
  // authorization is compared with that of the output at the same position.
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(halvern_types::transaction::get_address(first.authorizations[i]), utxos_.at(tx.inputs[i].first).address);

  // Signing again: the same keys, fresh nonces.
  const AuthorizedTransaction second = w.authorize(platform::frost::os_random, tx);
  EXPECT_NO_THROW(halvern_types::authorization::verify_authorized_transaction(kBatchKey, second));
  // Equal keys show that derivation is deterministic; different signatures over the same message
  // show that the randomness is drawn anew.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(first.authorizations[i].verifying_key, second.authorizations[i].verifying_key);
    EXPECT_NE(first.authorizations[i].signature, second.authorizations[i].signature);
  }
  // Two inputs of one address: one key, two different signatures.
  std::vector<size_t> same;
  // Finds the two inputs by address, as the order in which the transaction lists its coins is not
  // assumed.
  for (size_t i = 0; i < 3; ++i)
    if (utxos_.at(tx.inputs[i].first).address == KeyChain(testing::seed_of(3)).address(0)) same.push_back(i);
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(first.authorizations[same[0]].verifying_key, first.authorizations[same[1]].verifying_key);
  EXPECT_NE(first.authorizations[same[0]].signature, first.authorizations[same[1]].signature);

  // A refreshed proof keeps the signatures valid.
  AuthorizedTransaction refreshed = first;
  // The signed message is the encoding without the proof, so replacing the proof changes nothing
  // that was signed.
  refreshed.transaction.proof = {};
  EXPECT_NO_THROW(halvern_types::authorization::verify_authorized_transaction(kBatchKey, refreshed));
}

TEST_F(AuthorizeTest, Failures) {
  Wallet& w = *wallet_;
  // With no inputs the signing loop never runs, and the result is an empty list and not an error.
  EXPECT_TRUE(w.authorize(platform::frost::os_random, Transaction{}).authorizations.empty());

  // `authorize` looks up only the outpoint, so a default leaf hash is enough to reach the
  // failures.
  const auto input = [&](const OutPoint& o) {
    Transaction tx;
    tx.inputs.emplace_back(o, halvern_types::hashes::Hash{});
    return tx;
  };
  // Spent: only in stxos.
  const std::pair<OutPoint, InPoint> spent[] = {{outpoint(1), InPoint(halvern_types::transaction::InPointRegular{})}};
  w.spend_utxos(spent);
  EXPECT_EQ(testing::error_kind([&] { w.authorize(platform::frost::os_random, input(outpoint(1))); }), Error::Kind::NoUtxo);
  EXPECT_EQ(testing::error_kind([&] { w.authorize(platform::frost::os_random, input(outpoint(99))); }), Error::Kind::NoUtxo);

  // An output of an address outside the book.
  const Address foreign = testing::filled_address(0xEE);
  // The output is in `utxos`, so the first lookup succeeds and it is the address lookup that
  // fails.
  w.put_utxos({{outpoint(4), value_output(foreign, 1)}});
  try {
    w.authorize(platform::frost::os_random, input(outpoint(4)));
    ADD_FAILURE() << "signed";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::NoIndex);
    EXPECT_EQ(std::string(e.what()), "no index for address " + foreign.as_base58());
  }
}

}  // namespace
}  // namespace halvern::wallet
