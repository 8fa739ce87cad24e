#include "platform/utreexo/forest.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "platform/error/error.hpp"
#include "platform/utreexo/error.hpp"
#include "platform/utreexo/positions.hpp"

namespace platform::utreexo {
namespace {

uint64_t random_key() {
  uint64_t key = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&key), sizeof key) != 1) {
    platform::fatal("the system random source failed");
  }
  return key;
}

// Row of the root at `index` of the biggest-first root list: the index-th highest set bit.
uint8_t root_row(uint64_t num_leaves, size_t index) {
  for (int row = 63; row >= 0; --row) {
    if (root_present(num_leaves, static_cast<uint8_t>(row)) && index-- == 0) {
      return static_cast<uint8_t>(row);
    }
  }
  platform::fatal(fmt::format("forest of {} leaves has no root {}", num_leaves, index));
}

}  // namespace

Forest::Forest() : index_(random_key()) {}

std::vector<TaggedHash> Forest::roots() const {
  std::vector<TaggedHash> out;
  out.reserve(roots_.size());
  for (uint32_t id : roots_) out.push_back({nodes_[id].tag, nodes_[id].hash});
  return out;
}

void Forest::reserve_for(size_t insertions, size_t deletions) {
  // An insertion adds a leaf and at most one branch; a deletion frees a leaf and a branch, and
  // an insertion can free one empty root. Growing to twice the need keeps the copies rare (the
  // pages of the room not yet used are not touched).
  const auto grow = [](auto& v, size_t needed) {
    if (v.capacity() < needed) v.reserve(2 * needed);
  };
  grow(nodes_, nodes_.size() + 2 * insertions);
  grow(free_, free_.size() + 2 * deletions + insertions);
  // Each deletion queues one branch, and each branch made dirty queues its parent.
  const size_t dirty_bound = deletions * (size_t{tree_rows(num_leaves_)} + 2);
  grow(work_, dirty_bound);
  grow(ready_, dirty_bound);
  index_.reserve(insertions);
}

uint32_t Forest::allocate(const Node& node) {
  if (!free_.empty()) {
    uint32_t id = free_.back();
    free_.pop_back();
    nodes_[id] = node;
    return id;
  }
  if (nodes_.size() >= kNone) platform::fatal("accumulator forest is out of node ids");
  nodes_.push_back(node);
  return static_cast<uint32_t>(nodes_.size() - 1);
}

void Forest::release(uint32_t id) {
  if (nodes_[id].tag != HashTag::Some) --unhashed_;
  nodes_[id].released = true;
  free_.push_back(id);
}

size_t Forest::root_slot(uint32_t root_id) const {
  auto it = std::find(roots_.begin(), roots_.end(), root_id);
  if (it == roots_.end()) platform::fatal("forest node without parent is not a root");
  return static_cast<size_t>(it - roots_.begin());
}

void Forest::mark_dirty() {
  // `work_` starts with the branches whose children changed. Each newly dirty node queues its
  // parent, which notes the dirty side; every ancestor of a dirty node is dirty or queued, so a
  // node found dirty ends its walk. All walks advance together through one queue, so their
  // memory reads overlap (kAhead apart). A branch that a later deletion released is skipped:
  // that deletion queued the branch's parent.
  for (size_t i = 0; i < work_.size(); ++i) {
    if (i + kAhead < work_.size()) prefetch(work_[i + kAhead].node);
    const Pending p = work_[i];
    Node& n = nodes_[p.node];
    if (n.released) continue;
    if (p.from != kNone) n.dirty_children |= n.left == p.from ? 1 : 2;
    if (n.dirty) continue;
    n.dirty = true;
    if (n.parent != kNone) work_.push_back({n.parent, p.node});
  }
}

void Forest::rehash() {
  // Children before parents: the branches without dirty children (only branches whose children
  // were replaced can be such) go first, and a parent joins the queue when its last dirty child
  // is hashed. The queue is known ahead, so each node, then its children and parent, are asked
  // for 2·kAhead and kAhead places early: the reads overlap the hashing.
  ready_.clear();
  for (const Pending& p : work_) {
    if (p.from != kNone) break;  // past the branches queued by the deletions
    const Node& n = nodes_[p.node];
    if (!n.released && n.dirty_children == 0) ready_.push_back(p.node);
  }
  work_.clear();
  for (size_t i = 0; i < ready_.size(); ++i) {
    if (i + 2 * kAhead < ready_.size()) prefetch(ready_[i + 2 * kAhead]);
    if (i + kAhead < ready_.size()) {
      const Node& ahead = nodes_[ready_[i + kAhead]];
      prefetch(ahead.left);
      prefetch(ahead.right);
      prefetch(ahead.parent);
    }
    const uint32_t id = ready_[i];
    Node& n = nodes_[id];
    if (!n.dirty) continue;  // a branch whose children were replaced twice is queued twice
    n.hash = parent_hash(nodes_[n.left].hash, nodes_[n.right].hash);
    if (n.tag != HashTag::Some) --unhashed_;
    n.tag = HashTag::Some;
    n.dirty = false;
    if (n.parent == kNone) continue;
    Node& parent = nodes_[n.parent];
    parent.dirty_children &= parent.left == id ? 2 : 1;
    if (parent.dirty_children == 0) ready_.push_back(n.parent);
  }
}

void Forest::delete_leaf(uint32_t id) {
  uint32_t p = nodes_[id].parent;
  if (p == kNone) {
    // The leaf is a whole tree: the tree stays, with an empty root.
    if (nodes_[id].tag == HashTag::Some) ++unhashed_;
    nodes_[id] = Node{.tag = HashTag::Empty};
    return;
  }
  uint32_t sibling = nodes_[p].left == id ? nodes_[p].right : nodes_[p].left;
  uint32_t g = nodes_[p].parent;
  nodes_[sibling].parent = g;
  if (g == kNone) {
    roots_[root_slot(p)] = sibling;
  } else {
    (nodes_[g].left == p ? nodes_[g].left : nodes_[g].right) = sibling;
    work_.push_back({g, kNone});  // marked dirty, with its ancestors, once every deletion is done
  }
  release(id);
  release(p);
}

void Forest::add(const Hash& leaf) {
  uint32_t node = allocate(Node{.hash = leaf});
  index_.insert(leaf, node, key_of());
  for (uint8_t row = 0; root_present(num_leaves_, row); ++row) {
    uint32_t root = roots_.back();
    roots_.pop_back();
    if (nodes_[root].tag == HashTag::Empty) {
      release(root);
      continue;
    }
    uint32_t branch = allocate(Node{.hash = parent_hash(nodes_[root].hash, nodes_[node].hash),
                                    .left = root,
                                    .right = node});
    nodes_[root].parent = branch;
    nodes_[node].parent = branch;
    node = branch;
  }
  roots_.push_back(node);
  ++num_leaves_;
}

void Forest::modify(std::span<const Hash> insertions, std::span<const Hash> deletions) {
  if (insertions.size() > kMaxLeaves - num_leaves_) {
    throw Error(Error::Kind::CapacityExceeded, {insertions.size(), num_leaves_});
  }
  std::vector<uint32_t> targets;
  targets.reserve(deletions.size());
  const auto unmark = [&] {
    for (uint32_t id : targets) nodes_[id].marked = false;
  };
  bool twice = false;
  for (size_t i = 0; i < deletions.size(); ++i) {
    if (i + kAhead < deletions.size()) index_.prefetch(deletions[i + kAhead]);
    const Hash& h = deletions[i];
    uint32_t id = index_.find(h, key_of());
    if (id == LeafIndex::kNone) {
      unmark();
      throw Error(Error::Kind::NodeNotFound);
    }
    if (nodes_[id].marked) {
      twice = true;
      continue;
    }
    nodes_[id].marked = true;
    targets.push_back(id);
  }
  unmark();
  if (twice) throw Error(Error::Kind::DeletedTwice);
  // The forest changes only once every deletion was found. Room for the whole update is made
  // first (the update's only allocation); nothing after it can fail.
  reserve_for(insertions.size(), deletions.size());
  for (size_t i = 0; i < deletions.size(); ++i) {
    if (i + kAhead < deletions.size()) index_.prefetch(deletions[i + kAhead]);
    index_.erase(deletions[i], key_of());
  }
  work_.clear();
  for (size_t i = 0; i < targets.size(); ++i) {
    if (i + kAhead < targets.size()) prefetch(nodes_[targets[i + kAhead]].parent);
    delete_leaf(targets[i]);
  }
  mark_dirty();
  rehash();
  for (size_t i = 0; i < insertions.size(); ++i) {
    if (i + kAhead < insertions.size()) index_.prefetch(insertions[i + kAhead]);
    if (free_.size() > kAhead) prefetch(free_[free_.size() - 1 - kAhead]);
    add(insertions[i]);
  }
}

uint64_t Forest::position_of(uint32_t id) const {
  uint64_t turns = 0;  // bit d: right child at depth d counted from the leaf
  unsigned depth = 0;
  while (nodes_[id].parent != kNone) {
    uint32_t p = nodes_[id].parent;
    if (nodes_[p].right == id) turns |= uint64_t{1} << depth;
    ++depth;
    id = p;
  }
  uint8_t rows = tree_rows(num_leaves_);
  uint64_t pos = root_position(num_leaves_, root_row(num_leaves_, root_slot(id)), rows);
  while (depth-- > 0) pos = left_child_position(pos, rows) | ((turns >> depth) & 1);
  return pos;
}

uint32_t Forest::node_at(uint64_t position) const {
  auto row = covering_root_row(num_leaves_, position);
  if (!row) return kNone;
  uint8_t rows = tree_rows(num_leaves_);
  uint64_t path[64];  // path[k]: the ancestor of `position` k rows above it
  unsigned len = 0;
  for (uint64_t p = position, r = detect_row(position, rows); r < *row; ++r) {
    path[len++] = p;
    p = parent_position(p, rows);
  }
  uint32_t id = roots_[root_index(num_leaves_, *row)];
  while (len-- > 0) {
    if (nodes_[id].left == kNone) return kNone;
    id = (path[len] & 1) ? nodes_[id].right : nodes_[id].left;
  }
  return id;
}

Proof Forest::prove(std::span<const Hash> leaves) const {
  Proof proof;
  proof.targets.reserve(leaves.size());
  for (const Hash& h : leaves) {
    uint32_t id = index_.find(h, key_of());
    if (id == LeafIndex::kNone) throw Error(Error::Kind::NodeNotFound);
    proof.targets.push_back(position_of(id));
  }
  std::vector<uint64_t> needed = proof_positions(num_leaves_, proof.targets);
  proof.hashes.reserve(needed.size());
  for (uint64_t pos : needed) {
    uint32_t id = node_at(pos);
    if (id == kNone) platform::fatal(fmt::format("sibling position {} has no node", pos));
    proof.hashes.push_back(nodes_[id].hash);
  }
  return proof;
}

bool Forest::verify(const Proof& proof, std::span<const Hash> leaves) const {
  return utreexo::verify(num_leaves_, roots(), proof, leaves);
}

size_t Forest::stored_size() const noexcept {
  const size_t live = nodes_.size() - free_.size();
  return 16 + 9 * live + 32 * (live - unhashed_);
}

codec::Bytes Forest::stored() const {
  codec::Bytes out(stored_size());
  write_stored(out);
  return out;
}

namespace {

void put_u64(uint8_t* at, uint64_t v) {
  for (size_t i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Subtrees of at most this many rows are written by one task: a few thousand nodes each, a few
// hundred tasks for a forest of a million leaves.
constexpr unsigned kPartRows = 12;

}  // namespace

size_t Forest::stored_size_of(const Node& n) noexcept { return n.tag == HashTag::Some ? 41 : 9; }

template <class Visit>
void Forest::preorder(uint32_t top, std::vector<uint32_t>& stack, Visit&& visit) const {
  stack.assign(1, top);
  while (!stack.empty()) {
    const Node& n = nodes_[stack.back()];
    stack.pop_back();
    if (n.left != kNone) {
      stack.push_back(n.right);
      stack.push_back(n.left);
      prefetch(n.left);
    }
    visit(n);
  }
}

uint8_t* Forest::write_node(const Node& n, uint8_t* at) noexcept {
  put_u64(at, n.left == kNone ? 1 : 0);
  at[8] = static_cast<uint8_t>(n.tag);
  if (n.tag != HashTag::Some) return at + 9;
  std::memcpy(at + 9, n.hash.data(), 32);
  return at + 41;
}

void Forest::write_stored(std::span<uint8_t> out) const {
  if (out.size() != stored_size()) platform::fatal("stored forest written to a buffer of the wrong size");
  put_u64(out.data(), num_leaves_);
  put_u64(out.data() + 8, roots_.size());
  // Writing is bound by memory traffic, so the trees are cut: the nodes above kPartRows are
  // written here, and each subtree below is a part that a task of the data-parallel pool counts
  // (for where its bytes start) and then writes. `items` is the pre-order of both.
  struct Item {
    uint32_t id;
    bool part;
    size_t size;
  };
  std::vector<Item> items;
  for (size_t i = 0; i < roots_.size(); ++i) {
    struct Pending {
      uint32_t id;
      unsigned row;
    };
    std::vector<Pending> pending{{roots_[i], root_row(num_leaves_, i)}};
    while (!pending.empty()) {
      const auto [id, row] = pending.back();
      pending.pop_back();
      const Node& n = nodes_[id];
      const bool part = n.left != kNone && row <= kPartRows;
      items.push_back({id, part, stored_size_of(n)});
      if (n.left != kNone && !part) {
        pending.push_back({n.right, row - 1});
        pending.push_back({n.left, row - 1});
      }
    }
  }
  const auto each_part = [&](auto&& body) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, items.size()), [&](const tbb::blocked_range<size_t>& range) {
      std::vector<uint32_t> part_stack;
      for (size_t i = range.begin(); i != range.end(); ++i)
        if (items[i].part) body(items[i], part_stack);
    });
  };
  each_part([&](Item& item, std::vector<uint32_t>& part_stack) {
    item.size = 0;
    preorder(item.id, part_stack, [&](const Node& n) { item.size += stored_size_of(n); });
  });
  std::vector<uint8_t*> starts(items.size());
  uint8_t* at = out.data() + 16;
  uint8_t* const end = out.data() + out.size();
  for (size_t i = 0; i < items.size(); ++i) {
    if (static_cast<size_t>(end - at) < items[i].size) platform::fatal("stored forest is longer than its size");
    starts[i] = at;
    at += items[i].size;
  }
  if (at != end) platform::fatal("stored forest is shorter than its size");
  for (size_t i = 0; i < items.size(); ++i)
    if (!items[i].part) write_node(nodes_[items[i].id], starts[i]);
  each_part([&](const Item& item, std::vector<uint32_t>& part_stack) {
    uint8_t* to = starts[static_cast<size_t>(&item - items.data())];
    uint8_t* const part_end = to + item.size;
    preorder(item.id, part_stack, [&](const Node& n) {
      if (static_cast<size_t>(part_end - to) < stored_size_of(n)) platform::fatal("stored forest part is longer than its count");
      to = write_node(n, to);
    });
    if (to != part_end) platform::fatal("stored forest part is shorter than its count");
  });
}

// The stored bytes being read, checked field by field without a call per field.
struct Forest::StoredInput {
  const uint8_t* at;
  const uint8_t* end;

  const uint8_t* take(size_t n) {
    if (static_cast<size_t>(end - at) < n) throw codec::DecodeError::unexpected_end();
    const uint8_t* out = at;
    at += n;
    return out;
  }
  uint64_t u64() {
    const uint8_t* b = take(8);
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v |= uint64_t{b[i]} << (8 * i);
    return v;
  }
};

uint32_t Forest::read_node(StoredInput& in, uint32_t parent, unsigned depth_left, bool is_root) {
  uint64_t kind = in.u64();
  if (kind > 1) throw codec::DecodeError::custom(fmt::format("unexpected node kind {}", kind));
  uint8_t tag = *in.take(1);
  if (tag > 2) throw codec::DecodeError::custom("unexpected tag for AccumulatorHash");
  Node node{.tag = static_cast<HashTag>(tag), .parent = parent};
  if (node.tag != HashTag::Some) ++unhashed_;
  if (node.tag == HashTag::Some) std::memcpy(node.hash.data(), in.take(32), 32);
  bool branch = kind == 0;
  if (node.tag == HashTag::Empty && (branch || !is_root)) {
    throw codec::DecodeError::custom("empty node inside a stored forest tree");
  }
  if (branch && depth_left == 0) {
    throw codec::DecodeError::custom("stored forest tree is deeper than its row");
  }
  uint32_t id = allocate(node);
  if (branch) {
    uint32_t left = read_node(in, id, depth_left - 1, false);
    uint32_t right = read_node(in, id, depth_left - 1, false);
    nodes_[id].left = left;
    nodes_[id].right = right;
  } else if (node.tag == HashTag::Some) {
    index_.stage(node.hash, id);
  }
  return id;
}

void Forest::take_memory_of(Forest& other) noexcept {
  const auto take = [](auto& mine, auto& theirs) {
    mine.swap(theirs);
    mine.clear();
    theirs.clear();
  };
  take(roots_, other.roots_);
  take(nodes_, other.nodes_);
  take(free_, other.free_);
  take(work_, other.work_);
  take(ready_, other.ready_);
  index_.clear_into_memory_of(other.index_);
  other.num_leaves_ = 0;
  other.unhashed_ = 0;
}

Forest Forest::read(codec::Reader& r) {
  Forest f;
  return read(r, std::move(f));
}

Forest Forest::read(codec::Reader& r, Forest&& spare) {
  Forest f;
  f.take_memory_of(spare);
  uint64_t num_leaves = r.le<uint64_t>();
  uint64_t root_count = r.le<uint64_t>();
  if (num_leaves > kMaxLeaves) {
    throw codec::DecodeError::custom(fmt::format("stored forest of {} leaves is too large", num_leaves));
  }
  if (root_count != static_cast<uint64_t>(std::popcount(num_leaves))) {
    throw codec::DecodeError::custom(
        fmt::format("stored forest of {} leaves cannot have {} roots", num_leaves, root_count));
  }
  f.num_leaves_ = num_leaves;
  // Room for the nodes and leaves the input can still hold, so that a large forest is not
  // copied as it grows (a stored node takes at least 9 bytes, a leaf with a hash 41), and an
  // eighth more for the next updates: the room not yet used is never touched.
  const size_t node_bound = static_cast<size_t>(std::min<uint64_t>(2 * num_leaves, r.remaining() / 9));
  f.nodes_.reserve(node_bound + node_bound / 8);
  codec::Reader rest = r;
  const codec::ByteView input = rest.bytes(rest.remaining());
  StoredInput in{input.data(), input.data() + input.size()};
  f.index_.reserve_staged(static_cast<size_t>(std::min<uint64_t>(num_leaves, r.remaining() / 41)));
  for (size_t i = 0; i < root_count; ++i) {
    f.roots_.push_back(f.read_node(in, kNone, root_row(num_leaves, i), true));
  }
  r.bytes(static_cast<size_t>(in.at - input.data()));
  // The index is built once the nodes stand, in one batch at its final size; each leaf was
  // hashed for it as it was read.
  f.index_.insert_staged(f.key_of());
  return f;
}

}  // namespace platform::utreexo
