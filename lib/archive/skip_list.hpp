// Walks over the skip lists that the archive stores for both chains. A block's skip list holds
// its ancestors at distances 2, 4, 8, ... (entry i at distance 2^(i+1)), as many as its height
// allows; distance 1 is the parent, which the block's own record names. A chain is given to
// these walks by two lookups: `skip(hash, i)`, the block's entry i, and `parent(hash)`, its
// parent (an optional for `meet`, none for a block without one).
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

namespace halvern::archive::skip_list {

// The ancestor `n` generations back of `block`; `n` must not exceed the block's height. One
// skip-list read per set bit of `n` above the lowest, and one parent read when `n` is odd.
template <class H, class Skip, class Parent>
H ancestor(H block, uint32_t n, Skip&& skip, Parent&& parent) {
  while (n > 1) {
    const unsigned k = std::bit_width(n) - 1;
    block = skip(block, k - 1);
    n -= uint32_t{1} << k;
  }
  if (n == 1) block = parent(block);
  return block;
}

// The nearest common ancestor of two different blocks that both stand at `height`, or none
// when their ancestries never meet. Both jump together by each distance 2^k (k >= 1, longest
// first) at which their ancestors still differ, which leaves them at most two generations
// below the meeting point: O(log height) reads.
template <class H, class Skip, class Parent>
std::optional<H> meet(H x, H y, uint32_t height, Skip&& skip, Parent&& parent) {
  for (unsigned k = std::bit_width(height); k-- > 1;) {
    if ((uint32_t{1} << k) > height) continue;
    H up_x = skip(x, k - 1);
    H up_y = skip(y, k - 1);
    if (up_x == up_y) continue;
    x = std::move(up_x);
    y = std::move(up_y);
    height -= uint32_t{1} << k;
  }
  while (true) {
    std::optional<H> parent_x = parent(x);
    std::optional<H> parent_y = parent(y);
    if (!parent_x || !parent_y) return std::nullopt;
    if (*parent_x == *parent_y) return parent_x;
    x = std::move(*parent_x);
    y = std::move(*parent_y);
  }
}

// The skip list of a block at `height`: none below height 2, else the grandparent (from
// `grandparent()`), then each time the last entry's own entry i - 1, which lies twice as far.
template <class H, class Grandparent, class Skip>
std::vector<H> build(uint32_t height, Grandparent&& grandparent, Skip&& skip) {
  std::vector<H> skips;
  if (height < 2) return skips;
  skips.reserve(std::bit_width(height) - 1);
  skips.push_back(grandparent());
  for (uint64_t distance = 4; distance <= height; distance *= 2)
    skips.push_back(skip(skips.back(), skips.size() - 1));
  return skips;
}

}  // namespace halvern::archive::skip_list
