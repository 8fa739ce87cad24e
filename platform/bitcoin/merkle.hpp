// The Merkle tree of a mainchain block's transaction ids: pairs of nodes are joined by double
// SHA-256 of their 64 concatenated bytes, and a level of odd length repeats its last node.
#pragma once

#include <span>

#include "platform/bitcoin/hashes.hpp"

namespace platform::bitcoin {

struct MerkleComputation {
  MerkleRoot root;  // all zero for no leaves; the leaf itself for one
  // Whether some level joined two equal nodes. Repeating the last node lets a list that ends
  // in a duplicated run of transactions have the same root as the list without it, so a block
  // whose tree is mutated this way is not the block that the header commits to.
  bool mutated;
};

MerkleComputation compute_merkle_root(std::span<const Txid> txids);

}  // namespace platform::bitcoin
