// Inclusion proofs of the accumulator forest and their check against a forest's roots.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/utreexo/hash.hpp"

namespace platform::utreexo {

// Proves that leaves sit at `targets`; `hashes` are the sibling hashes needed to recompute the
// roots from them, in ascending order of their positions.
struct Proof {
  std::vector<uint64_t> targets;
  std::vector<Hash> hashes;
  bool operator==(const Proof&) const = default;
};

// Whether `leaves` (one per target, same order) hash up, with the proof's sibling hashes, to
// the roots of the trees that cover them in a forest of `num_leaves` leaves whose roots are
// `roots` (biggest tree first). An empty proof of no leaves holds. A root that is not Some never
// matches. Sibling hashes left over are ignored. Throws Error for a malformed proof: counts
// that differ, a target outside the forest's shape, repeated or nested targets, too few
// sibling hashes, or roots that do not fit the leaf count.
bool verify(uint64_t num_leaves, std::span<const TaggedHash> roots, const Proof& proof,
            std::span<const Hash> leaves);

// Positions of the sibling hashes that a proof of `targets` carries, ascending. Throws Error as
// `verify` does for targets that do not fit the forest's shape.
std::vector<uint64_t> proof_positions(uint64_t num_leaves, std::span<const uint64_t> targets);

}  // namespace platform::utreexo
