/*
 * Checks proofs and lists the sibling positions they need, both through one climb from targets to
 * roots. The leaf count and each target are checked before climbing, so every path is known to end
 * at a root. verify() climbs with hashes and takes siblings from the proof one after another;
 * proof_positions() climbs with empty values and records each position asked for. Sharing the
 * climb keeps the listed order equal to the order in which verify() consumes hashes.
 */
#include "platform/utreexo/proof.hpp"


#include <bit>
#include <map>

#include "platform/utreexo/error.hpp"
#include "platform/utreexo/positions.hpp"

namespace platform::utreexo {
namespace {

void check_leaf_count(uint64_t num_leaves) {
  // Up to this limit a forest has at most 63 rows, the most that the shift by 63 - rows in
  // detect_row() can take.
  if (num_leaves > kMaxLeaves) throw Error(Error::Kind::TooManyLeaves, {num_leaves});
}

void check_target(uint64_t num_leaves, uint64_t target) {
  uint8_t rows = tree_rows(num_leaves);
  // Tested first because covering_root_row() also returns nothing for a position beyond the
  // forest, and the two cases report different errors.
  if (target > max_position(rows)) {
    throw Error(Error::Kind::TargetBeyondForest, {target});
  }
  if (!covering_root_row(num_leaves, target)) {
    throw Error(Error::Kind::NoRootForRow, {detect_row(target, rows)});
  }
}

// Climbs from the targets to the roots the way a proof is checked: nodes are taken in
// ascending position order; two siblings that are both known join, any other node takes its
// sibling from `sibling(position)`; each root reached goes to `on_root`. `join(left, right)`
// makes a parent's value. Targets must have passed check_target.
template <class Value, class Sibling, class Join, class OnRoot>
void climb(uint64_t num_leaves, std::map<uint64_t, Value> work, Sibling&& sibling, Join&& join,
           OnRoot&& on_root) {
  uint8_t rows = tree_rows(num_leaves);
  while (!work.empty()) {
    // A parent's position is higher than its children's, so taking the lowest node first handles
    // both children before their parent.
    auto node = work.extract(work.begin());
    uint64_t pos = node.key();
    if (is_root_position(num_leaves, pos, rows)) {
      on_root(pos, std::move(node.mapped()));
      continue;
    }
    Value parent_value;
    bool is_right = (pos & 1) != 0;
    // Only a left node looks for its partner, which would be the next key in the map. A right node
    // taken here has no known left sibling, since that one would have come first and consumed it.
    if (!is_right && !work.empty() && work.begin()->first == (pos | 1)) {
      parent_value = join(node.mapped(), work.begin()->second);
      work.erase(work.begin());
    } else {
      Value sib = sibling(pos ^ 1);
      parent_value = is_right ? join(sib, node.mapped()) : join(node.mapped(), sib);
    }
    uint64_t up = parent_position(pos, rows);
    // Siblings join in one step, so a parent is computed once; if its position is already taken,
    // it was itself a target.
    if (!work.emplace(up, std::move(parent_value)).second) {
      throw Error(Error::Kind::TargetComputed, {up});
    }
  }
}

}  // namespace

bool verify(uint64_t num_leaves, std::span<const TaggedHash> roots, const Proof& proof,
            std::span<const Hash> leaves) {
  check_leaf_count(num_leaves);
  if (proof.targets.size() != leaves.size()) {
    throw Error(Error::Kind::TargetCountMismatch, {proof.targets.size(), leaves.size()});
  }
  // One root per set bit: 6 leaves need 2 roots. This also keeps root_index() within `roots`
  // below.
  if (roots.size() != static_cast<size_t>(std::popcount(num_leaves))) {
    throw Error(Error::Kind::RootCountMismatch, {roots.size(), num_leaves});
  }
  std::map<uint64_t, Hash> work;
  for (size_t i = 0; i < leaves.size(); ++i) {
    check_target(num_leaves, proof.targets[i]);
    if (!work.emplace(proof.targets[i], leaves[i]).second) {
      throw Error(Error::Kind::ProofTargetRepeated, {proof.targets[i]});
    }
  }
  size_t next_hash = 0;
  bool all_match = true;
  uint8_t rows = tree_rows(num_leaves);
  climb(
      num_leaves, std::move(work),
      [&](uint64_t) {
        if (next_hash == proof.hashes.size()) throw Error(Error::Kind::TooFewHashes);
        return proof.hashes[next_hash++];
      },
      [](const Hash& l, const Hash& r) { return parent_hash(l, r); },
      [&](uint64_t pos, const Hash& computed) {
        const TaggedHash& root = roots[root_index(num_leaves, detect_row(pos, rows))];
        // A mismatch does not stop the climb, so a proof that also runs out of hashes still throws
        // instead of returning false.
        if (root.tag != HashTag::Some || root.bytes != computed) all_match = false;
      });
  return all_match;
}

std::vector<uint64_t> proof_positions(uint64_t num_leaves, std::span<const uint64_t> targets) {
  check_leaf_count(num_leaves);
  struct Unit {};
  std::map<uint64_t, Unit> work;
  for (uint64_t t : targets) {
    check_target(num_leaves, t);
    if (!work.emplace(t, Unit{}).second) throw Error(Error::Kind::TargetRepeated, {t});
  }
  std::vector<uint64_t> out;
  climb(
      num_leaves, std::move(work),
      [&](uint64_t pos) {
        out.push_back(pos);
        return Unit{};
      },
      [](Unit, Unit) { return Unit{}; }, [](uint64_t, Unit) {});
  return out;
}

}  // namespace platform::utreexo
