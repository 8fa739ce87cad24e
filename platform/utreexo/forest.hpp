// The in-memory accumulator forest: every node of every tree, with an index from leaf hash to
// leaf, so that it can prove any leaf it holds and apply a block's change in one update.
//
// Deleting a leaf is swapless: its sibling's subtree moves up into the parent's place, and a
// tree whose last leaf goes keeps an empty root. Adding a leaf joins it with the roots it meets
// as the leaf count's bits carry; an empty root met that way is dropped and the new subtree
// takes its place unchanged.
//
// An update is bound by memory reads, not by hashing, unless it is careful: storage and index
// grow before it starts, the branches above the deletions are marked dirty and then hashed
// children-first from one queue each, and every pass asks for its nodes a few places ahead.
//
// Stored format: leaf count (u64 LE), root count (u64 LE), then each tree in root order, node by
// node in pre-order: node kind (u64 LE: 0 branch, 1 leaf), the node's hash tag (u8: 0 Empty,
// 1 Placeholder, 2 Some followed by its 32 bytes), then for a branch its left and right subtrees.
// A tree whose leaves were all deleted is stored as one leaf node with the Empty tag:
// 01 00 00 00 00 00 00 00 00.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/codec/codec.hpp"
#include "platform/utreexo/hash.hpp"
#include "platform/utreexo/huge_pages.hpp"
#include "platform/utreexo/leaf_index.hpp"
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

  // The stored format. Cannot fail.
  codec::Bytes stored() const;
  // The length of the stored format, without building it.
  size_t stored_size() const noexcept;
  // Writes the stored format into `out`, which must be exactly stored_size() bytes: a large
  // forest goes straight to where it is kept, without a buffer of its own. The subtrees are
  // written by tasks of the data-parallel pool (TBB), at places found by counting their nodes.
  void write_stored(std::span<uint8_t> out) const;

  // Writes the stored format. Cannot fail.
  template <codec::ByteSink S>
  void write(codec::Writer<S>& w) const {
    w.bytes(stored());
  }

  // Reads the stored format from the front of `r`. Throws codec::DecodeError: UnexpectedEnd when
  // the input ends early; Custom "unexpected tag for AccumulatorHash" for a tag other than 0, 1,
  // 2; Custom for a node kind other than 0 and 1, and for a shape no forest can have (root count
  // not matching the leaf count, a tree deeper than its row, an Empty node inside a tree).
  // The forest read has room to grow by an eighth before an update has to move it.
  static Forest read(codec::Reader& r);
  // As above, building the forest in the memory of `spare`, which is left empty (also after a
  // failure): a large forest read again and again is not faulted in afresh each time.
  static Forest read(codec::Reader& r, Forest&& spare);

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  struct Node {
    Hash hash{};  // zero unless `tag` is Some
    HashTag tag = HashTag::Some;
    bool dirty : 1 = false;     // a branch whose hash waits to be recomputed
    bool marked : 1 = false;    // a leaf already named among the deletions being located
    bool released : 1 = false;  // on the free list
    uint8_t dirty_children : 2 = 0;  // of a dirty branch: bit 0 its left child is dirty, bit 1 its right
    uint32_t parent = kNone;
    uint32_t left = kNone;  // both kNone for a leaf
    uint32_t right = kNone;
  };

  // The index's view of a node: its hash.
  struct KeyOf {
    const HugeVector<Node>* nodes;
    const Hash& operator()(uint32_t id) const noexcept { return (*nodes)[id].hash; }
  };
  KeyOf key_of() const noexcept { return KeyOf{&nodes_}; }

  // How many items ahead an update asks for the memory it will read: a forest of millions of
  // nodes does not fit the caches, so the reads of several walks should be in flight at once.
  static constexpr size_t kAhead = 8;
  void prefetch(uint32_t id) const noexcept {
    if (id == kNone) return;
    // A node may straddle two cache lines.
    __builtin_prefetch(&nodes_[id]);
    __builtin_prefetch(reinterpret_cast<const char*>(&nodes_[id]) + sizeof(Node) - 1);
  }

  void reserve_for(size_t insertions, size_t deletions);
  void take_memory_of(Forest& other) noexcept;
  uint32_t allocate(const Node& node);
  void release(uint32_t id);
  void delete_leaf(uint32_t id);
  void mark_dirty();
  void rehash();
  void add(const Hash& leaf);
  size_t root_slot(uint32_t root_id) const;
  uint64_t position_of(uint32_t id) const;
  uint32_t node_at(uint64_t position) const;
  static size_t stored_size_of(const Node& n) noexcept;
  static uint8_t* write_node(const Node& n, uint8_t* at) noexcept;
  // Calls `visit` on each node of the subtree under `top` in pre-order; `stack` is its work space.
  template <class Visit>
  void preorder(uint32_t top, std::vector<uint32_t>& stack, Visit&& visit) const;
  struct StoredInput;
  uint32_t read_node(StoredInput& in, uint32_t parent, unsigned depth_left, bool is_root);

  uint64_t num_leaves_ = 0;
  // Nodes in the trees whose tag is not Some (they are stored without a hash).
  size_t unhashed_ = 0;
  std::vector<uint32_t> roots_;
  HugeVector<Node> nodes_;
  std::vector<uint32_t> free_;
  // An update's queue of branches to mark dirty, each with the child it was reached from (kNone
  // for a branch whose child was replaced); kept between updates for its capacity.
  struct Pending {
    uint32_t node;
    uint32_t from;
  };
  std::vector<Pending> work_;
  std::vector<uint32_t> ready_;  // an update's dirty branches in hashing order (kept likewise)
  LeafIndex index_;
};

}  // namespace platform::utreexo
