// The coinbase's commitment in a block body's Merkle root.
#pragma once

#include "types/block/coinbase.hpp"
#include "types/hashes.hpp"

namespace halvern_types::block::coinbase {

// hash(memo length as u32 LE ‖ memo ‖ the outputs root): the canonical encoding of the pair
// (memo, outputs root), through a fresh hasher. Throws the outputs root's
// transaction::outputs::error::ComputeMerkleRoot unchanged.
hashes::CoinbaseMerkleRoot compute_merkle_root(const Coinbase& coinbase);

}  // namespace halvern_types::block::coinbase
