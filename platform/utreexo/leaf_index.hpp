// The forest's index from leaf hash to node id: open addressing with linear probing in one flat
// array. A slot holds the node id and the top 32 bits of the leaf's keyed 64-bit hash; a slot's
// home is the top bits of the same hash, so growing never reads the leaves again, and a full
// comparison (through the caller's `key_of(id)`, the leaf hash of node `id`) runs only when
// those 32 bits match. Deletion shifts the following slots back: no tombstones.
//
// Leaf hashes are chosen by outsiders: the 64-bit hash is keyed with a per-index random key, so
// they cannot pile up in one run of slots. At most half the slots are used; `reserve` grows the
// array ahead of a batch of insertions so that none of them grows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/utreexo/hash.hpp"
#include "platform/utreexo/huge_pages.hpp"

namespace platform::utreexo {

class LeafIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // An empty index whose hash is keyed with `key` (random in production).
  explicit LeafIndex(uint64_t key) : key_(key) {}

  size_t size() const noexcept { return size_; }

  // Makes room for `more` insertions beyond the current entries without growing.
  void reserve(size_t more);
  // Removes every entry and staged id, and takes over the arrays of `other`, which is left empty:
  // refilling the index to the size it had allocates nothing. The hash key stays this index's
  // own.
  void clear_into_memory_of(LeafIndex& other) noexcept;

  // The id stored for `leaf`, or kNone.
  template <class KeyOf>
  uint32_t find(const Hash& leaf, const KeyOf& key_of) const;

  // Stores `id` for `leaf`, replacing the id stored for an equal leaf. Grows when full.
  template <class KeyOf>
  void insert(const Hash& leaf, uint32_t id, const KeyOf& key_of);

  // A batch of insertions in two steps, so that each leaf is hashed while its caller still holds
  // it: stage() notes `id` for `leaf`; insert_staged() then stores every staged id, in staging
  // order, as insert() would, growing once up front and filling the slots in order of their
  // homes. Nothing staged is found before insert_staged(). The batch's work arrays are kept for
  // the next batch, and move with clear_into_memory_of().
  void stage(const Hash& leaf, uint32_t id);
  // Makes room for `count` more staged ids without growing the work arrays.
  void reserve_staged(size_t count);
  template <class KeyOf>
  void insert_staged(const KeyOf& key_of);

  // Asks for the memory that a lookup of `leaf` reads first; changes nothing.
  void prefetch(const Hash& leaf) const noexcept {
    if (!slots_.empty()) __builtin_prefetch(&slots_[home(tag_of(leaf))]);
  }

  // Removes `leaf`; false when it is not stored.
  template <class KeyOf>
  bool erase(const Hash& leaf, const KeyOf& key_of);

 private:
  struct Slot {
    uint32_t tag = 0;      // top 32 bits of the keyed hash
    uint32_t id = kNone;  // kNone: empty
  };

  uint32_t tag_of(const Hash& leaf) const noexcept;
  size_t home(uint32_t tag) const noexcept { return bits_ == 0 ? 0 : tag >> (32 - bits_); }
  size_t mask() const noexcept { return slots_.size() - 1; }
  void grow_to(unsigned bits);

  // insert_staged() sorts the staged entries by the top kSortBits of their tags, which is close
  // enough to the order of their homes.
  static constexpr unsigned kSortBits = 16;

  uint64_t key_;
  unsigned bits_ = 0;  // slots_.size() == 2^bits_ once anything was stored
  size_t size_ = 0;
  HugeVector<Slot> slots_;
  HugeVector<Slot> staged_;                 // in staging order
  HugeVector<Slot> sorted_;                 // staged_ sorted, while insert_staged() runs
  std::vector<uint32_t> counts_;            // staged tags per sort bucket, offset by one
};

template <class KeyOf>
uint32_t LeafIndex::find(const Hash& leaf, const KeyOf& key_of) const {
  if (slots_.empty()) return kNone;
  const uint32_t tag = tag_of(leaf);
  for (size_t i = home(tag);; i = (i + 1) & mask()) {
    const Slot& s = slots_[i];
    if (s.id == kNone) return kNone;
    if (s.tag == tag && key_of(s.id) == leaf) return s.id;
  }
}

template <class KeyOf>
void LeafIndex::insert(const Hash& leaf, uint32_t id, const KeyOf& key_of) {
  reserve(1);
  const uint32_t tag = tag_of(leaf);
  for (size_t i = home(tag);; i = (i + 1) & mask()) {
    Slot& s = slots_[i];
    if (s.id == kNone) {
      s = Slot{tag, id};
      ++size_;
      return;
    }
    if (s.tag == tag && key_of(s.id) == leaf) {
      s.id = id;
      return;
    }
  }
}

template <class KeyOf>
void LeafIndex::insert_staged(const KeyOf& key_of) {
  reserve(staged_.size());
  // Placed in order of their home slots, the entries fill the array front to back instead of
  // at random. The counting sort is stable, so equal leaves keep their staging order and the
  // last id stays.
  counts_.resize((size_t{1} << kSortBits) + 1);
  for (size_t b = 1; b < counts_.size(); ++b) counts_[b] += counts_[b - 1];
  sorted_.resize(staged_.size());
  for (const Slot& s : staged_) sorted_[counts_[s.tag >> (32 - kSortBits)]++] = s;
  for (const Slot& entry : sorted_) {
    for (size_t i = home(entry.tag);; i = (i + 1) & mask()) {
      Slot& s = slots_[i];
      if (s.id == kNone) {
        s = entry;
        ++size_;
        break;
      }
      if (s.tag == entry.tag && key_of(s.id) == key_of(entry.id)) {
        s.id = entry.id;
        break;
      }
    }
  }
  staged_.clear();
  sorted_.clear();
  std::fill(counts_.begin(), counts_.end(), 0);
}

template <class KeyOf>
bool LeafIndex::erase(const Hash& leaf, const KeyOf& key_of) {
  if (slots_.empty()) return false;
  const uint32_t tag = tag_of(leaf);
  size_t i = home(tag);
  for (;; i = (i + 1) & mask()) {
    const Slot& s = slots_[i];
    if (s.id == kNone) return false;
    if (s.tag == tag && key_of(s.id) == leaf) break;
  }
  // Shift back every following slot of the run that may sit in the hole: one whose home is
  // not cyclically within (hole, slot].
  size_t hole = i;
  for (size_t j = (i + 1) & mask();; j = (j + 1) & mask()) {
    const Slot& s = slots_[j];
    if (s.id == kNone) break;
    const size_t h = home(s.tag);
    const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
    if (!stays) {
      slots_[hole] = s;
      hole = j;
    }
  }
  slots_[hole] = Slot{};
  --size_;
  return true;
}

}  // namespace platform::utreexo
