// Walks over the stored mainchain records: the skip-list ancestor lookup, descent, lineage,
// common ancestors and the iterators over header infos.
#include <algorithm>

#include "lib/archive/archive.hpp"
#include "lib/archive/conversions.hpp"
#include "lib/archive/skip_list.hpp"

namespace halvern::archive {

// Reads a single element of the encoded list. Index i is the ancestor 2^(i+1) blocks up, so index
// 0 is the grandparent.
MainBlockHash Archive::main_skip(const Txn& txn, const MainBlockHash& block,
                                 uint64_t index) const {
  return conversions::db([&] {
    const auto key = MainKey::encode(block);
    return MainKey::decode(skip_element(txn, db_.exponential_main_ancestors.raw(), key, index, 40));
  });
}

// Does no range check: callers must keep n within the block's height. The lists start two blocks
// up, so an odd distance also needs a parent read from the header info.
MainBlockHash Archive::main_ancestor_within(const Txn& txn, const MainBlockHash& block,
                                            uint32_t n) const {
  return skip_list::ancestor(
      block, n,
      [&](const MainBlockHash& hash, uint64_t index) { return main_skip(txn, hash, index); },
      [&](const MainBlockHash& hash) { return get_main_header_info(txn, hash).prev_block_hash; });
}

// Works like is_main_descendant, but takes the descendant's height from the caller instead of
// reading it. A wrong height would compare the wrong ancestor.
bool Archive::main_descends(const Txn& txn, const MainBlockHash& ancestor,
                            const MainBlockHash& descendant, uint32_t descendant_height) const {
  if (ancestor == descendant) return true;
  const uint32_t ancestor_height = get_main_height(txn, ancestor);
  // Keeps the unsigned subtraction below from wrapping: 3 - 4 would ask for 4294967295 steps.
  if (descendant_height < ancestor_height) return false;
  return main_ancestor_within(txn, descendant, descendant_height - ancestor_height) == ancestor;
}

MainBlockHash Archive::get_nth_main_ancestor(const Txn& txn, const MainBlockHash& block,
                                             uint32_t n) const {
  // Zero steps need no record, so even an unknown block is returned as it is.
  if (n == 0) return block;
  // The root has height 0, so n equal to the height reaches the root and anything larger has no
  // answer.
  if (n > get_main_height(txn, block)) throw Error::no_main_ancestor(block, n);
  return main_ancestor_within(txn, block, n);
}

bool Archive::is_main_descendant(const Txn& txn, const MainBlockHash& ancestor,
                                 const MainBlockHash& descendant) const {
  // Equal hashes succeed before any lookup, whether or not the block is stored.
  if (ancestor == descendant) return true;
  const uint32_t ancestor_height = get_main_height(txn, ancestor);
  const uint32_t descendant_height = get_main_height(txn, descendant);
  if (descendant_height < ancestor_height) return false;
  return main_ancestor_within(txn, descendant, descendant_height - ancestor_height) == ancestor;
}

// Climbs from the higher block to the other's height and compares. Both heights are read first, so
// even a block compared with itself must be stored.
bool Archive::shared_mainchain_lineage(const Txn& txn, const MainBlockHash& a,
                                       const MainBlockHash& b) const {
  const uint32_t height_a = get_main_height(txn, a);
  const uint32_t height_b = get_main_height(txn, b);
  if (height_a > height_b) return main_ancestor_within(txn, a, height_a - height_b) == b;
  if (height_b > height_a) return main_ancestor_within(txn, b, height_b - height_a) == a;
  return a == b;
}

// Brings both blocks to the lower height, then climbs in step. For heights 40 and 70, the second
// first moves 30 blocks up.
MainBlockHash Archive::last_common_main_ancestor(const Txn& txn, const MainBlockHash& a,
                                                 const MainBlockHash& b) const {
  const uint32_t height_a = get_main_height(txn, a);
  const uint32_t height_b = get_main_height(txn, b);
  MainBlockHash x = a, y = b;
  if (height_a > height_b) x = main_ancestor_within(txn, a, height_a - height_b);
  if (height_b > height_a) y = main_ancestor_within(txn, b, height_b - height_a);
  // Equal here means that one block is an ancestor of the other, or the same block.
  if (x == y) return x;
  const uint32_t height = std::min(height_a, height_b);
  auto met = skip_list::meet(
      x, y, height,
      [&](const MainBlockHash& hash, uint64_t index) { return main_skip(txn, hash, index); },
      [&](const MainBlockHash& hash) -> std::optional<MainBlockHash> {
        const MainBlockHash parent = get_main_header_info(txn, hash).prev_block_hash;
        // The zero hash has no record, so looking it up would throw; none marks the root instead.
        if (parent.is_zero()) return std::nullopt;
        return parent;
      });
  if (met) return *met;
  // Two roots break the one-root assumption: the answer then is the first block's root.
  return main_ancestor_within(txn, x, height);
}

std::optional<BlockHeaderInfo> Archive::main_parent_header_info(const Txn& txn,
                                                                const BlockHeaderInfo& info) const {
  if (info.prev_block_hash.is_zero()) return std::nullopt;
  return get_main_header_info(txn, info.prev_block_hash);
}

std::optional<BlockHeaderInfo> MainAncestorHeaderInfos::next() {
  if (next_.is_zero()) return std::nullopt;
  BlockHeaderInfo info = archive_->get_main_header_info(*txn_, next_);
  // After the root this becomes the zero hash, so later calls keep returning none.
  next_ = info.prev_block_hash;
  return info;
}

namespace mainchain_ancestors_rev {

std::optional<BlockHeaderInfo> Iter::next() {
  // An unset buffer marks the first call, the only one that reads the end height.
  if (!buffer_) {
    end_height_ = archive_->get_main_header_info(*txn_, block_).height;
    buffer_.emplace();
    buffer_->reserve(32);
  }
  if (buffer_->empty()) {
    if (!more_ || next_height_ > end_height_) return std::nullopt;
    const uint32_t start = next_height_;
    // With start 0 and end 70 the batches cover 0 to 31, 32 to 63 and 64 to 70. The first begins
    // at ancestor 70 - 0 - 31 = 39, which is height 31.
    const uint32_t extra = std::min<uint32_t>(end_height_ - start, 31);
    // The batch covers heights start ..= start + extra, read from its top down.
    MainAncestorHeaderInfos walk(
        *archive_, *txn_,
        archive_->get_nth_main_ancestor(*txn_, block_, end_height_ - start - extra));
    for (uint32_t i = 0; i <= extra; ++i) {
      auto info = walk.next();
      if (!info) break;
      buffer_->push_back(std::move(*info));
    }
    const uint32_t after = start + extra + 1;
    // If the end height is the largest uint32_t, start + extra + 1 wraps to 0; the first
    // comparison catches this and ends the walk.
    more_ = after > start && after <= end_height_;
    next_height_ = after;
    if (buffer_->empty()) return std::nullopt;
  }
  // The batch was filled from its top down, so the back holds the lowest height left.
  BlockHeaderInfo info = std::move(buffer_->back());
  buffer_->pop_back();
  return info;
}

}  // namespace mainchain_ancestors_rev
}  // namespace halvern::archive
