/*
 * Folds the txids into one root level by level: a level is checked for equal pairs, padded to an
 * even length and hashed pairwise into the next, until one digest is left. The mutation flag
 * gathers over all levels.
 */
#include "platform/bitcoin/merkle.hpp"

#include <vector>

#include "platform/bitcoin/sha256.hpp"

namespace platform::bitcoin {

MerkleComputation compute_merkle_root(std::span<const Txid> txids) {
  // The loop and `level[0]` below rely on at least one leaf.
  if (txids.empty()) return {MerkleRoot(), false};
  std::vector<Digest32> level;
  level.reserve(txids.size());
  for (const Txid& t : txids) level.push_back(t.bytes());
  bool mutated = false;
  while (level.size() > 1) {
    // Equal siblings anywhere but in a repeated last position mean a duplicated subtree.
    for (size_t i = 0; i + 1 < level.size(); i += 2)
      if (level[i] == level[i + 1]) mutated = true;
    // Must come after the check above, which would otherwise flag the copy. Three nodes a, b, c
    // become a, b, c, c and give two parents.
    if (level.size() % 2 != 0) level.push_back(level.back());
    std::vector<Digest32> next;
    next.reserve(level.size() / 2);
    for (size_t i = 0; i < level.size(); i += 2) {
      Sha256d hasher;
      hasher.write(level[i]);
      hasher.write(level[i + 1]);
      next.push_back(hasher.finalize());
    }
    level = std::move(next);
  }
  return {MerkleRoot(level[0]), mutated};
}

}  // namespace platform::bitcoin
