// The in-memory accumulator forest: every node of every tree, with an index from leaf hash to
// leaf, so that it can prove any leaf it holds and apply a block's change in one update.
//
// Deleting a leaf is swapless: its sibling's subtree moves up into the parent's place, and a
// tree whose last leaf goes keeps an empty root. Adding a leaf joins it with the roots it meets
// as the leaf count's bits carry; an empty root met that way is dropped and the new subtree
// takes its place unchanged.
//
// Stored format: leaf count (u64 LE), root count (u64 LE), then each tree in root order, node by
// node in pre-order: node kind (u64 LE: 0 branch, 1 leaf), the node's hash tag (u8: 0 Empty,
// 1 Placeholder, 2 Some followed by its 32 bytes), then for a branch its left and right subtrees.
// A tree whose leaves were all deleted is stored as one leaf node with the Empty tag:
// 01 00 00 00 00 00 00 00 00.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/codec/codec.hpp"
#include "platform/utreexo/hash.hpp"
#include "platform/utreexo/proof.hpp"

namespace platform::utreexo {

class Forest {
 public:
  // The empty forest: no leaves, no roots.
  Forest();

  // Leaves ever added; deletions do not lower it. It fixes the forest's shape.
  uint64_t num_leaves() const noexcept { return num_leaves_; }

  // The roots, biggest tree first; a tree whose leaves were all deleted has an Empty root.
  std::vector<TaggedHash> roots() const;

  // Deletes `deletions`, then adds `insertions` in order. All or nothing: every deletion is
  // located before anything changes. Throws Error "Could not find node" for a leaf the forest
  // does not hold, and Error for a leaf named twice among the deletions or a leaf count beyond
  // kMaxLeaves; the forest is then unchanged.
  void modify(std::span<const Hash> insertions, std::span<const Hash> deletions);

  // A proof that the forest holds `leaves` (targets in the same order). Throws Error "Could not
  // find node" for a leaf it does not hold, and Error for a leaf named twice.
  Proof prove(std::span<const Hash> leaves) const;

  // Whether `proof` shows `leaves` against the current roots; see utreexo::verify.
  bool verify(const Proof& proof, std::span<const Hash> leaves) const;

  // Writes the stored format. Cannot fail.
  template <codec::ByteSink S>
  void write(codec::Writer<S>& w) const;

  // Reads the stored format from the front of `r`. Throws codec::DecodeError: UnexpectedEnd when
  // the input ends early; Custom "unexpected tag for AccumulatorHash" for a tag other than 0, 1,
  // 2; Custom for a node kind other than 0 and 1, and for a shape no forest can have (root count
  // not matching the leaf count, a tree deeper than its row, an Empty node inside a tree).
  static Forest read(codec::Reader& r);

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  struct Node {
    Hash hash{};  // zero unless `tag` is Some
    HashTag tag = HashTag::Some;
    bool dirty = false;  // a branch whose hash waits to be recomputed
    uint32_t parent = kNone;
    uint32_t left = kNone;  // both kNone for a leaf
    uint32_t right = kNone;
  };

  // Leaf hashes are chosen by outsiders: a per-forest random key keeps them from piling up in
  // one bucket of the index.
  struct LeafHasher {
    uint64_t key;
    size_t operator()(const Hash& h) const noexcept;
  };

  uint32_t allocate(const Node& node);
  void release(uint32_t id);
  void delete_leaf(uint32_t id);
  void mark_dirty(uint32_t id);
  void rehash(uint32_t id);
  void add(const Hash& leaf);
  size_t root_slot(uint32_t root_id) const;
  uint64_t position_of(uint32_t id) const;
  uint32_t node_at(uint64_t position) const;
  uint32_t read_node(codec::Reader& r, uint32_t parent, unsigned depth_left, bool is_root);

  uint64_t num_leaves_ = 0;
  std::vector<uint32_t> roots_;
  std::vector<Node> nodes_;
  std::vector<uint32_t> free_;
  std::unordered_map<Hash, uint32_t, LeafHasher> index_;
};

template <codec::ByteSink S>
void Forest::write(codec::Writer<S>& w) const {
  w.template le<uint64_t>(num_leaves_);
  w.template le<uint64_t>(roots_.size());
  std::vector<uint32_t> stack;
  for (uint32_t root : roots_) {
    stack.push_back(root);
    while (!stack.empty()) {
      const Node& n = nodes_[stack.back()];
      stack.pop_back();
      bool branch = n.left != kNone;
      w.template le<uint64_t>(branch ? 0 : 1);
      w.u8(static_cast<uint8_t>(n.tag));
      if (n.tag == HashTag::Some) w.bytes(n.hash);
      if (branch) {
        stack.push_back(n.right);
        stack.push_back(n.left);
      }
    }
  }
}

}  // namespace platform::utreexo
