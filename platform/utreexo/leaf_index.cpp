/*
 * Holds the parts of the leaf index that never compare whole leaves: hashing to tags, staging,
 * sizing and reuse of memory. The header's templates do the searching and storing. They call
 * reserve() before placing entries, which keeps half the slots empty, so a probe ends at an empty
 * slot.
 */
#include "platform/utreexo/leaf_index.hpp"

#include <algorithm>
#include <cstring>

#include "platform/error/error.hpp"

namespace platform::utreexo {
namespace {

uint64_t mix(uint64_t h) {
  h ^= h >> 32;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 29;
  return h;
}

}  // namespace

uint32_t LeafIndex::tag_of(const Hash& leaf) const noexcept {
  uint64_t words[4];
  std::memcpy(words, leaf.data(), sizeof words);
  uint64_t acc = key_;
  for (uint64_t w : words) acc = mix((acc ^ w) * 0x9e3779b97f4a7c15ULL);
  return static_cast<uint32_t>(acc >> 32);
}

void LeafIndex::stage(const Hash& leaf, uint32_t id) {
  if (counts_.empty()) counts_.assign((size_t{1} << kSortBits) + 1, 0);
  const uint32_t tag = tag_of(leaf);
  staged_.push_back(Slot{tag, id});
  // Counted one bucket up: after insert_staged() sums the counts, counts_[b] is the number of tags
  // in lower buckets, which is where bucket b starts in sorted_.
  ++counts_[(tag >> (32 - kSortBits)) + 1];
}

void LeafIndex::reserve_staged(size_t count) {
  staged_.reserve(staged_.size() + count);
  sorted_.reserve(staged_.size() + count);
}

void LeafIndex::reserve(size_t more) {
  const size_t needed = size_ + more;
  // With 8 entries in 16 slots, one more needs 18, so the array grows to 64, the first power of
  // two that reaches 36.
  if (bits_ != 0 && (size_t{1} << bits_) >= 2 * needed) return;
  // Grow to a quarter full, so that the entries can double before the next growth. Slot homes
  // come from the 32-bit tag, so the array stops at 2^32 slots (node ids are 32-bit too).
  unsigned bits = bits_ == 0 ? 4 : bits_;
  while (bits < 32 && (size_t{1} << bits) < 4 * needed) ++bits;
  if ((size_t{1} << bits) < 2 * needed) platform::fatal("accumulator leaf index is full");
  grow_to(bits);
}

void LeafIndex::clear_into_memory_of(LeafIndex& other) noexcept {
  if (&other != this) {
    slots_ = std::move(other.slots_);
    // bits_ must travel with slots_, because home() derives its index from it.
    bits_ = other.bits_;
    staged_ = std::move(other.staged_);
    sorted_ = std::move(other.sorted_);
    counts_ = std::move(other.counts_);
    other.slots_.clear();
    other.staged_.clear();
    other.sorted_.clear();
    other.counts_.clear();
    other.bits_ = 0;
    other.size_ = 0;
  }
  std::fill(slots_.begin(), slots_.end(), Slot{});
  staged_.clear();
  std::fill(counts_.begin(), counts_.end(), 0);
  size_ = 0;
}

void LeafIndex::grow_to(unsigned bits) {
  HugeVector<Slot> old = std::move(slots_);
  slots_.assign(size_t{1} << bits, Slot{});
  bits_ = bits;
  for (const Slot& s : old) {
    if (s.id == kNone) continue;
    // The old entries are distinct leaves, so the first empty slot will do without comparing keys.
    size_t i = home(s.tag);
    while (slots_[i].id != kNone) i = (i + 1) & mask();
    slots_[i] = s;
  }
}

}  // namespace platform::utreexo
