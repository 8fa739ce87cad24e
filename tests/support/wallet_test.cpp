/*
 * Exercises the wallet directly, without a core or a gRPC call. One test covers addresses on four
 * networks; the other sends a deposit, a BMM request and two plain transactions through a single
 * wallet, and compares scripts, fees and spent coins.
 */
#include "tests/support/wallet.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/bitcoin/hex.hpp"
#include "tests/support/bmm_scripts.hpp"

namespace quorvel_sim {
namespace {

TEST(Wallet, AddressesAreFreshAndOfItsNetwork) {
  for (btc::Network network : {btc::Network::Mainnet, btc::Network::Testnet, btc::Network::Signet, btc::Network::Regtest}) {
    Wallet wallet(network);
    std::set<std::string> seen;
    for (int i = 0; i < 5; ++i) {
      btc::Address a = wallet.new_address();
      EXPECT_TRUE(a.is_valid_for_network(network));
      EXPECT_EQ(btc::Address::parse(a.to_string()), a);
      seen.insert(a.to_string());
    }
    // A repeated address would collapse in the set and leave fewer than five.
    EXPECT_EQ(seen.size(), 5u);
  }
}

TEST(Wallet, TransactionsSpendFreshCoinsAndKeepTheirOutputsInOrder) {
  Wallet wallet(btc::Network::Regtest);
  FeeTx deposit = wallet.deposit("qrvl:ab", 5000, 300);
  ASSERT_EQ(deposit.tx.output.size(), 3u);
  // 6a is OP_RETURN, 01 pushes one byte, 58 is 88 in hex and 51 is OP_TRUE.
  EXPECT_EQ(btc::hex_encode(deposit.tx.output[0].script_pubkey.bytes()), "6a015851");  // drivechain output of slot 88
  EXPECT_EQ(deposit.tx.output[0].value, 5000u);
  const std::string text = "qrvl:ab";
  // 07 is the length of the seven-character destination.
  EXPECT_EQ(btc::hex_encode(deposit.tx.output[1].script_pubkey.bytes()),
            "6a07" + btc::hex_encode(platform::codec::Bytes(text.begin(), text.end())));
  EXPECT_TRUE(deposit.tx.output[2].script_pubkey.is_p2wpkh());  // change
  EXPECT_EQ(deposit.fee, 300u);

  Bytes32 h{};
  h[3] = 3;
  btc::BlockHash prev(Bytes32{4});
  FeeTx request = wallet.bmm_request(h, prev, 777);
  EXPECT_EQ(request.tx.output[0].script_pubkey, bmm_request_script(h, prev));
  EXPECT_EQ(request.fee, 777u);  // the bid is the fee
  // Holds only within one wallet: a second one would start its counter at 0 again and spend the
  // same first coin.
  EXPECT_NE(request.tx.input[0].previous_output, deposit.tx.input[0].previous_output);
  EXPECT_NE(request.tx.txid(), deposit.tx.txid());

  std::vector<btc::TxOut> outputs{btc::TxOut{0, btc::Script::op_return(platform::codec::Bytes(128, 7))}};
  // `outputs` is passed by copy, so it is still whole for the next send and the final comparison.
  FeeTx absolute = wallet.send(outputs, FeeChoice{false, 1000});
  FeeTx rate = wallet.send(outputs, FeeChoice{true, 3});
  EXPECT_EQ(absolute.fee, 1000u);
  EXPECT_EQ(rate.fee, 3 * rate.tx.vsize());
  EXPECT_EQ(rate.tx.output[0], outputs[0]);
}

}  // namespace
}  // namespace quorvel_sim
