/*
 * Makes up addresses and transactions from two counters, without keys or a real coin set. deposit,
 * bmm_request and send arrange their outputs and pass them to build, which adds one input and the
 * change and pairs the transaction with its fee. The counters start at 0, so the same calls in the
 * same order give the same results.
 */
#include "tests/support/wallet.hpp"

#include <string>

#include "platform/bitcoin/sha256.hpp"
#include "tests/support/bmm_scripts.hpp"

namespace quorvel_sim {
namespace {

constexpr btc::Amount kChange = btc::kSatsPerCoin;

// 32 bytes that depend only on a label and a counter.
Bytes32 derive(std::string_view label, uint64_t n) {
  platform::codec::Bytes input(label.begin(), label.end());
  // Little-endian: n = 258 is appended as 02 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) input.push_back(static_cast<uint8_t>(n >> (8 * i)));
  return btc::sha256d(input);
}

btc::Script p2wpkh(const Bytes32& seed) {
  // A version 0 witness program of exactly 20 bytes is what makes the script P2WPKH.
  platform::codec::Bytes program(seed.begin(), seed.begin() + 20);
  btc::Script s;
  s.push_opcode(btc::opcodes::OP_0);
  s.push_data(program);
  return s;
}

}  // namespace

btc::Address Wallet::new_address() {
  return btc::Address::from_script(p2wpkh(derive("address", ++addresses_)), network_);
}

FeeTx Wallet::build(std::vector<btc::TxOut> outputs, uint64_t fee) {
  btc::Transaction tx;
  tx.input.push_back(btc::TxIn{btc::OutPoint{btc::Txid(derive("coin", ++coins_)), 0}, {}, 0xfffffffd, {}});
  tx.output = std::move(outputs);
  // Reuses the number the input has just taken; the label alone keeps the two hashes apart.
  tx.output.push_back(btc::TxOut{kChange, p2wpkh(derive("change", coins_))});
  return FeeTx{std::move(tx), fee};
}

FeeTx Wallet::deposit(std::string_view destination, uint64_t value, uint64_t fee) {
  btc::Script drivechain;
  drivechain.push_opcode(btc::opcodes::OP_RETURN);
  drivechain.push_data(platform::codec::Bytes{halvern_types::kSidechainSlot});
  drivechain.push_opcode(btc::opcodes::OP_TRUE);
  std::vector<btc::TxOut> outputs;
  outputs.push_back(btc::TxOut{value, drivechain});
  outputs.push_back(btc::TxOut{
      0, btc::Script::op_return(platform::codec::ByteView(
             reinterpret_cast<const uint8_t*>(destination.data()), destination.size()))});
  return build(std::move(outputs), fee);
}

FeeTx Wallet::bmm_request(const Bytes32& h_star, const btc::BlockHash& prev, uint64_t bid) {
  std::vector<btc::TxOut> outputs;
  outputs.push_back(btc::TxOut{0, bmm_request_script(h_star, prev)});
  return build(std::move(outputs), bid);
}

FeeTx Wallet::send(std::vector<btc::TxOut> outputs, FeeChoice fee) {
  FeeTx t = build(std::move(outputs), fee.per_vbyte ? 0 : fee.amount);
  // The size is known only after build has added input and change. At rate 3, 150 virtual bytes
  // cost 450.
  if (fee.per_vbyte) t.fee = fee.amount * t.tx.vsize();  // the fee is not part of the transaction
  return t;
}

}  // namespace quorvel_sim
