// The node's Utreexo accumulator over its unspent outputs, and the change a block or a
// transaction makes to it.
//
// `Accumulator` wraps the whole forest (platform/utreexo): it applies diffs, proves leaves,
// verifies proofs and reports its roots, with failures as `error::Utreexo`. It is a plain value:
// copies are deep and one thread uses a value at a time.
//
// Storage encoding of `Accumulator`: a byte string (64-bit little-endian length, then the bytes)
// holding the forest's stored format (see platform/utreexo/forest.hpp). It has no canonical
// encoding and no JSON form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/codec/codec.hpp"
#include "platform/utreexo/forest.hpp"
#include "types/utreexo.hpp"

namespace halvern_types {

// Leaves to insert and to delete, in the order they were first recorded, at most one entry per
// leaf. Recording the opposite change of a leaf that already has an entry cancels the entry.
class AccumulatorDiff {
 public:
  struct Entry {
    NodeHash leaf;
    bool insert;  // false: delete
  };

  AccumulatorDiff() = default;
  static AccumulatorDiff with_capacity(size_t n);

  // Records that `leaf` is added: appends an insert entry, keeps an insert entry, or cancels a
  // delete entry (the leaf then has no entry).
  void insert(const NodeHash& leaf);
  // Records that `leaf` is deleted: appends a delete entry, keeps a delete entry, or cancels an
  // insert entry.
  void remove(const NodeHash& leaf);

  // The entries in the order they were recorded.
  std::vector<Entry> entries() const;
  size_t size() const noexcept { return index_.size(); }
  bool empty() const noexcept { return index_.empty(); }

 private:
  struct Slot {
    Entry entry;
    bool live;
  };
  struct NodeHashHasher {
    size_t operator()(const NodeHash& h) const noexcept;
  };
  void record(const NodeHash& leaf, bool insert);

  std::vector<Slot> slots_;  // cancelled entries stay behind as dead slots
  std::unordered_map<NodeHash, size_t, NodeHashHasher> index_;
};

class Accumulator {
 public:
  // The byte string's length, a leaf count and a root count.
  static constexpr size_t kStorageMinSize = 24;

  // The empty forest: no leaves, no roots.
  Accumulator() = default;

  // Applies `diff` in one update of the forest: its deletions, then its insertions in entry
  // order. Logs the TRACE event "Applying diff" before and, on success, the DEBUG event
  // "Applied diff" after (target `halvern_types`). Throws error::Utreexo with the forest's text;
  // the forest is then unchanged (every deletion is located before anything changes).
  // Empty and Placeholder entries count as 32 zero bytes.
  void apply_diff(const AccumulatorDiff& diff);

  // A proof that the forest holds `leaves` (targets in the same order). Throws error::Utreexo
  // "Could not find node" for a leaf it does not hold.
  Proof prove(std::span<const NodeHash> leaves) const;

  // Whether `proof` shows `leaves` against the current roots. Throws error::Utreexo for a
  // malformed proof (see platform::utreexo::verify).
  bool verify(const Proof& proof, std::span<const NodeHash> leaves) const;

  // The roots, biggest tree first; a tree whose leaves were all deleted has an Empty root.
  std::vector<NodeHash> get_roots() const;

  // Leaves ever added; deletions do not lower it.
  uint64_t num_leaves() const noexcept { return forest_.num_leaves(); }

  // The debug form, hand-written since the forest has no field list: the leaf count, then the
  // roots biggest tree first, "Accumulator { leaves: 3, roots: [<hex>, empty] }" (a root shows
  // as NodeHash::debug_string does).
  std::string debug_string() const;

  // The forest itself, for updates that go straight to it (a block's forest update).
  platform::utreexo::Forest& forest() noexcept { return forest_; }
  const platform::utreexo::Forest& forest() const noexcept { return forest_; }

 private:
  platform::utreexo::Forest forest_;
};

// The storage encoding (see the top of this file). Writing cannot fail.
template <platform::codec::ByteSink S>
void encode_storage(platform::codec::Writer<S>& w, const Accumulator& acc) {
  const platform::codec::Bytes forest = acc.forest().stored();
  w.template le<uint64_t>(forest.size());
  w.bytes(forest);
}

// The length of the storage encoding, and writing it into exactly that many bytes (so that a
// large forest goes straight to where it is stored).
size_t storage_size(const Accumulator& acc) noexcept;
void write_storage(std::span<uint8_t> out, const Accumulator& acc);

// Reads the storage encoding into the memory `out` already holds (its content is dropped; after
// a failure `out` is empty). Throws platform::codec::DecodeError: UnexpectedEnd when the byte
// string's length runs past the input; Custom with the forest reader's text when the bytes are
// no stored forest (after a DEBUG event "deserialize err: ..." that shows them).
void decode_storage(platform::codec::Reader& r, Accumulator& out);

}  // namespace halvern_types
