/*
 * Follows address numbering through a wallet without a seed, one that has recovered 500 addresses,
 * and two threads asking at once. Expected addresses come from a separate `KeyChain` built from
 * the same seed, so the tests compare exact indices and not merely that addresses differ.
 */
#include <gtest/gtest.h>

#include <thread>

#include "lib/wallet/state.hpp"
#include "lib/wallet/test_support.hpp"

namespace halvern::wallet {
namespace {

using testing::WalletTest;

// Calls that must derive a key fail without a seed, while the plain queries answer with nothing or
// zero.
TEST_F(WalletTest, AddressesWithoutSeed) {
  Wallet& w = open();
  EXPECT_EQ(testing::error_kind([&] { w.get_new_address(); }), Error::Kind::NoSeed);
  EXPECT_EQ(testing::error_kind([&] { w.get_or_generate_last_address(); }), Error::Kind::NoSeed);
  EXPECT_FALSE(w.try_get_last_address());
  EXPECT_EQ(w.get_num_addresses(), 0u);
  EXPECT_TRUE(w.get_addresses().empty());
}

// Opening with a seed leaves indices 0 to 499 in the book, so the last is 499 and the next new one
// is 500.
TEST_F(WalletTest, NewAddressesFollowTheRecoveredOnes) {
  Wallet& w = open_with_seed(5);
  const KeyChain keys(testing::seed_of(5));
  EXPECT_EQ(w.get_num_addresses(), 500u);
  EXPECT_EQ(w.try_get_last_address(), keys.address(499));
  EXPECT_EQ(w.get_or_generate_last_address(), keys.address(499));
  EXPECT_EQ(w.get_new_address(), keys.address(500));
  EXPECT_EQ(w.get_new_address(), keys.address(501));
  EXPECT_EQ(w.get_num_addresses(), 502u);
  EXPECT_EQ(w.try_get_last_address(), keys.address(501));
  // Handed-out addresses survive a reopening.
  EXPECT_EQ(open().try_get_last_address(), keys.address(501));
}

// Only a payment to the latest address moves the receive address on: it goes from index 499 to 500
// and then to 501.
TEST_F(WalletTest, ReceiveAddressChangesOncePaid) {
  Wallet& w = open_with_seed(5);
  const Address first = w.get_receive_address();
  EXPECT_EQ(w.get_receive_address(), first);
  EXPECT_EQ(first, *w.try_get_last_address());

  // Paid (in utxos): the next call hands out a new address.
  w.put_utxos({{testing::outpoint(1), testing::value_output(first, 10)}});
  const Address second = w.get_receive_address();
  EXPECT_NE(second, first);
  EXPECT_EQ(w.get_receive_address(), second);

  // Paid and spent (in stxos only): the same.
  w.put_utxos({{testing::outpoint(2), testing::value_output(second, 10)}});
  const std::pair<OutPoint, InPoint> spent[] = {{testing::outpoint(2), InPoint(halvern_types::transaction::InPointRegular{})}};
  w.spend_utxos(spent);
  // With the first output deleted and the second spent, no unspent output remains, so only the
  // spent table can show that `second` was paid.
  const OutPoint deleted[] = {testing::outpoint(1)};
  w.delete_utxos(deleted);
  const Address third = w.get_receive_address();
  EXPECT_NE(third, second);
  // 500 recovered plus the two handed out here; the repeated calls on an unpaid address added
  // none.
  EXPECT_EQ(w.get_num_addresses(), 502u);
}

TEST_F(WalletTest, ConcurrentNewAddressesAreDistinctAndConsecutive) {
  Wallet& w = open_with_seed(5);
  std::array<Address, 2> got;
  std::thread a([&] { got[0] = w.get_new_address(); });
  std::thread b([&] { got[1] = w.get_new_address(); });
  a.join();
  b.join();
  const KeyChain keys(testing::seed_of(5));
  // Either thread may win the write transaction first, so the pair is compared as a set.
  EXPECT_EQ((std::set<Address>{got[0], got[1]}), (std::set<Address>{keys.address(500), keys.address(501)}));
}

}  // namespace
}  // namespace halvern::wallet
