// Complete binary Merkle trees in the array layout every tree of the chain's records uses: for
// n leaves L0 … Ln−1, T[n − 1 + i] = Li and T[p] = merge(T[2p + 1], T[2p + 2]) for p from n − 2
// down to 0; the root is T[0]. No leaves give the default node, one leaf is its own root.
//
// The root is computed with a queue instead of the array (at most ⌈n / 2⌉ nodes at a time, n − 1
// merges): leaves are paired from the end, merge(L[n − 2], L[n − 1]) first; with an odd count
// L0 goes to the front; then the front node is the right child and the next the left child of
// a merge appended to the back, until one node remains. So 3 leaves give
// merge(merge(L1, L2), L0) and 5 give merge(merge(merge(L3, L4), L0), merge(L1, L2)).
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "platform/error/error.hpp"

namespace halvern_types::util::cbmt {

// `Node` has a `size_t position` member and is default-constructible (the empty tree's root);
// `merge(left, right)` returns the parent's content, whose position this function sets. Leaf
// positions are assigned here (leaf i at n − 1 + i). A merge of nodes that are not neighbours
// in the array is a broken invariant (fatal); the procedure never builds one.
template <class Node, class Merge>
Node root(std::vector<Node> leaves, const Merge& merge) {
  const size_t n = leaves.size();
  if (n == 0) return Node{};
  for (size_t i = 0; i < n; ++i) leaves[i].position = n - 1 + i;
  if (n == 1) return leaves[0];

  auto join = [&](const Node& left, const Node& right) {
    if (left.position + 1 != right.position)
      platform::fatal("merging CBMT nodes that are not neighbours: positions " +
                      std::to_string(left.position) + " and " + std::to_string(right.position));
    Node parent = merge(left, right);
    parent.position = (left.position - 1) / 2;
    return parent;
  };

  std::deque<Node> queue;
  for (size_t i = n - 1; i >= 1; i -= 2) {
    queue.push_back(join(leaves[i - 1], leaves[i]));
    if (i < 3) break;
  }
  if (n % 2 == 1) queue.push_front(leaves[0]);
  while (queue.size() >= 2) {
    Node right = std::move(queue.front());
    queue.pop_front();
    Node left = std::move(queue.front());
    queue.pop_front();
    queue.push_back(join(left, right));
  }
  return queue.front();
}

}  // namespace halvern_types::util::cbmt
