// The BIP301 scripts of slot 88: the commitment in a coinbase output and the request that a
// sidechain block producer's transaction carries.
#pragma once

#include "platform/bitcoin/hashes.hpp"
#include "platform/bitcoin/script.hpp"
#include "tests/support/chain.hpp"

namespace quorvel_sim {

// 39 bytes: OP_RETURN, push of 37, d1 61 73 68, the slot byte, h*.
btc::Script bmm_commitment_script(const Bytes32& h_star);

// 70 bytes: OP_RETURN, push of 68, 00 bf 00, the slot byte, h*, then the previous L1 block hash
// in internal byte order.
btc::Script bmm_request_script(const Bytes32& h_star, const btc::BlockHash& prev);

}  // namespace quorvel_sim
