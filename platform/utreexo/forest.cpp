#include "platform/utreexo/forest.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <bit>
#include <cstring>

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

uint64_t mix(uint64_t h) {
  h ^= h >> 32;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 29;
  return h;
}

}  // namespace

size_t Forest::LeafHasher::operator()(const Hash& h) const noexcept {
  uint64_t words[4];
  std::memcpy(words, h.data(), sizeof words);
  uint64_t acc = key;
  for (uint64_t w : words) acc = mix((acc ^ w) * 0x9e3779b97f4a7c15ULL);
  return static_cast<size_t>(acc);
}

Forest::Forest() : index_(0, LeafHasher{random_key()}) {}

std::vector<TaggedHash> Forest::roots() const {
  std::vector<TaggedHash> out;
  out.reserve(roots_.size());
  for (uint32_t id : roots_) out.push_back({nodes_[id].tag, nodes_[id].hash});
  return out;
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

void Forest::release(uint32_t id) { free_.push_back(id); }

size_t Forest::root_slot(uint32_t root_id) const {
  auto it = std::find(roots_.begin(), roots_.end(), root_id);
  if (it == roots_.end()) platform::fatal("forest node without parent is not a root");
  return static_cast<size_t>(it - roots_.begin());
}

void Forest::mark_dirty(uint32_t id) {
  // Every ancestor of a dirty node is dirty, so the walk stops at the first dirty one.
  while (id != kNone && !nodes_[id].dirty) {
    nodes_[id].dirty = true;
    id = nodes_[id].parent;
  }
}

void Forest::rehash(uint32_t id) {
  Node& n = nodes_[id];
  if (!n.dirty) return;
  rehash(n.left);
  rehash(n.right);
  n.hash = parent_hash(nodes_[n.left].hash, nodes_[n.right].hash);
  n.tag = HashTag::Some;
  n.dirty = false;
}

void Forest::delete_leaf(uint32_t id) {
  uint32_t p = nodes_[id].parent;
  if (p == kNone) {
    // The leaf is a whole tree: the tree stays, with an empty root.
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
    mark_dirty(g);
  }
  release(id);
  release(p);
}

void Forest::add(const Hash& leaf) {
  uint32_t node = allocate(Node{.hash = leaf});
  index_[leaf] = node;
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
  for (const Hash& h : deletions) {
    auto it = index_.find(h);
    if (it == index_.end()) throw Error(Error::Kind::NodeNotFound);
    targets.push_back(it->second);
  }
  {
    std::vector<uint32_t> sorted = targets;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      throw Error(Error::Kind::DeletedTwice);
    }
  }
  // Nothing below can fail: the forest changes only once every deletion was found.
  for (const Hash& h : deletions) index_.erase(h);
  for (uint32_t id : targets) delete_leaf(id);
  for (uint32_t root : roots_) rehash(root);
  for (const Hash& h : insertions) add(h);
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
    auto it = index_.find(h);
    if (it == index_.end()) throw Error(Error::Kind::NodeNotFound);
    proof.targets.push_back(position_of(it->second));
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

uint32_t Forest::read_node(codec::Reader& r, uint32_t parent, unsigned depth_left, bool is_root) {
  uint64_t kind = r.le<uint64_t>();
  if (kind > 1) throw codec::DecodeError::custom(fmt::format("unexpected node kind {}", kind));
  uint8_t tag = r.u8();
  if (tag > 2) throw codec::DecodeError::custom("unexpected tag for AccumulatorHash");
  Node node{.tag = static_cast<HashTag>(tag), .parent = parent};
  if (node.tag == HashTag::Some) node.hash = r.array<32>();
  bool branch = kind == 0;
  if (node.tag == HashTag::Empty && (branch || !is_root)) {
    throw codec::DecodeError::custom("empty node inside a stored forest tree");
  }
  if (branch && depth_left == 0) {
    throw codec::DecodeError::custom("stored forest tree is deeper than its row");
  }
  uint32_t id = allocate(node);
  if (branch) {
    uint32_t left = read_node(r, id, depth_left - 1, false);
    uint32_t right = read_node(r, id, depth_left - 1, false);
    nodes_[id].left = left;
    nodes_[id].right = right;
  } else if (node.tag == HashTag::Some) {
    index_[node.hash] = id;
  }
  return id;
}

Forest Forest::read(codec::Reader& r) {
  Forest f;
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
  for (size_t i = 0; i < root_count; ++i) {
    f.roots_.push_back(f.read_node(r, kNone, root_row(num_leaves, i), true));
  }
  return f;
}

}  // namespace platform::utreexo
