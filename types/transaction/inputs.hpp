// A transaction's inputs: each names the output it spends by its outpoint and carries that
// output's leaf hash. In every encoding the inputs are the bare list of pairs.
//
// Their Merkle root is a complete binary Merkle tree (util/cbmt.hpp) whose leaf i is the hash of
// input i's 37 outpoint bytes followed by its 32 leaf-hash bytes, and whose inner nodes hash
// the left child's 32 bytes followed by the right child's. No inputs give 32 zero bytes.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "types/hashes.hpp"
#include "types/transaction/outpoint.hpp"

namespace halvern_types::transaction::inputs {

// (outpoint of the spent output, the spent output's leaf hash).
using Input = std::pair<outpoint::OutPoint, hashes::Hash>;
using Inputs = std::vector<Input>;

// A node of the inputs tree.
struct CbmtNode {
  hashes::Hash hash{};
  size_t position = 0;
};

// The inputs tree's merge rule: the hash of the two children's hashes.
struct Merge {
  CbmtNode operator()(const CbmtNode& left, const CbmtNode& right) const;
};

// The root of the inputs tree; cannot fail.
hashes::InputsMerkleRoot compute_merkle_root(std::span<const Input> inputs);

// "Inputs([(<outpoint debug>, [1, 2, ...]), ...])".
std::string debug_string(std::span<const Input> inputs);

}  // namespace halvern_types::transaction::inputs
