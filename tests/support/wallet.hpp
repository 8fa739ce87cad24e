// The simulated enforcer's L1 wallet: an endless purse that pays for deposits, BMM requests and
// other transactions, each spending a coin never spent before and returning change to itself,
// and that hands out fresh addresses of its network.
//
// Not thread-safe: its owner serialises access.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/bitcoin/address.hpp"
#include "platform/bitcoin/network.hpp"
#include "tests/support/chain.hpp"

namespace quorvel_sim {

// The fee a transaction pays: an absolute amount, or a rate per virtual byte.
struct FeeChoice {
  bool per_vbyte = false;
  uint64_t amount = 0;
};

class Wallet {
 public:
  explicit Wallet(btc::Network network) : network_(network) {}

  // A pay-to-witness-key-hash address never handed out before.
  btc::Address new_address();

  // A BIP300 deposit into slot 88: the drivechain output (OP_RETURN, push of the slot byte,
  // OP_TRUE) holding `value`, then an OP_RETURN pushing the destination text, then change.
  FeeTx deposit(std::string_view destination, uint64_t value, uint64_t fee);
  // A BIP301 request for h* on top of `prev`, its bid paid as the fee.
  FeeTx bmm_request(const Bytes32& h_star, const btc::BlockHash& prev, uint64_t bid);
  // `outputs` in order, then change.
  FeeTx send(std::vector<btc::TxOut> outputs, FeeChoice fee);

 private:
  FeeTx build(std::vector<btc::TxOut> outputs, uint64_t fee);

  btc::Network network_;
  uint64_t addresses_ = 0;
  uint64_t coins_ = 0;
};

}  // namespace quorvel_sim
