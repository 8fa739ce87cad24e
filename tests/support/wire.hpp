// The enforcer's wire form of the chain's records, written for the simulator alone (it shares no
// conversion code with the node, so the two cannot share a bug).
#pragma once

#include "tests/support/chain.hpp"
#include "vesk/mainchain/v1/records.pb.h"

namespace quorvel_sim {

// Hash and parent as byte-reversed hex, height, this block's work as 32 little-endian bytes in
// hex, the header's time.
vesk::mainchain::v1::BlockHeaderInfo header_info(const BlockRecord& block);

// For slot 88: the BMM commitment (h* in stored order) when the block has one, and its events.
// For any other slot: nothing of either.
vesk::mainchain::v1::BlockInfo block_info(const BlockRecord& block, uint32_t sidechain_id);

}  // namespace quorvel_sim
