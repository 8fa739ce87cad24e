// The wallet's transactions against the chain state's own checks: what the wallet builds and
// signs over coins the chain holds is accepted, and nothing else about it is trusted.
#include <gtest/gtest.h>

#include "lib/state/test_support.hpp"
#include "lib/wallet/test_support.hpp"

namespace halvern::wallet {
namespace {

namespace st = halvern::state::testing;

class WalletOnChainTest : public testing::WalletTest {};

TEST_F(WalletOnChainTest, AuthorizedTransferPassesTheChainStateChecks) {
  Wallet& w = open_with_seed(5);
  // A chain whose first block pays two game payouts to the wallet's addresses.
  st::TestChain chain;
  const std::vector<Output> payouts = {testing::value_output(w.get_new_address(), 70),
                                       testing::value_output(w.get_new_address(), 40)};
  const auto block = chain.build(payouts, {});
  chain.connect(block, payouts);
  Utxos utxos;
  for (uint32_t vout = 0; vout < payouts.size(); ++vout) {
    const st::Coin coin = st::coinbase_coin(block, vout);
    utxos.emplace(coin.outpoint, coin.output);
  }
  w.put_utxos(utxos);

  auto txn = chain.read();
  const Accumulator accumulator = chain.state().get_accumulator(txn);
  const Transaction tx = w.create_transaction(accumulator, testing::filled_address(9), 100, 3);
  const AuthorizedTransaction signed_tx = w.authorize(platform::frost::os_random, tx);
  EXPECT_EQ(chain.state().validate_transaction(txn, st::kBatchKey, signed_tx), 3u);  // the fee

  // Valid signatures by the wrong owners: the two inputs' authorizations swapped.
  ASSERT_EQ(signed_tx.authorizations.size(), 2u);
  AuthorizedTransaction forged = signed_tx;
  std::swap(forged.authorizations[0], forged.authorizations[1]);
  EXPECT_THROW(chain.state().validate_transaction(txn, st::kBatchKey, forged), halvern::state::Error);
}

}  // namespace
}  // namespace halvern::wallet
