// Walks over the stored sidechain headers: the skip-list ancestor lookup and what is built on
// it, and the iterators of the sidechain ancestry.
#include <algorithm>

#include "lib/archive/archive.hpp"
#include "lib/archive/conversions.hpp"
#include "lib/archive/skip_list.hpp"

namespace halvern::archive {

BlockHash Archive::skip(const Txn& txn, const BlockHash& block, uint64_t index) const {
  return conversions::db([&] {
    return SideKey::decode(
        skip_element(txn, db_.exponential_ancestors.raw(), block.as_bytes(), index, 32));
  });
}

BlockHash Archive::ancestor_within(const Txn& txn, const BlockHash& block, uint32_t n) const {
  return skip_list::ancestor(
      block, n, [&](const BlockHash& hash, uint64_t index) { return skip(txn, hash, index); },
      [&](const BlockHash& hash) {
        auto parent = get_header(txn, hash).prev_side_hash;
        if (!parent) platform::fatal("block with height >= 1 should have a parent");
        return *parent;
      });
}

BlockHash Archive::get_nth_ancestor(const Txn& txn, const BlockHash& block, uint32_t n) const {
  if (n == 0) return block;
  if (n > get_height(txn, block)) throw Error::no_ancestor(block, n);
  return ancestor_within(txn, block, n);
}

bool Archive::is_descendant(const Txn& txn, const BlockHash& ancestor,
                            const BlockHash& descendant) const {
  if (ancestor == descendant) return true;
  const uint32_t ancestor_height = get_height(txn, ancestor);
  const uint32_t descendant_height = get_height(txn, descendant);
  if (descendant_height < ancestor_height) return false;
  return ancestor_within(txn, descendant, descendant_height - ancestor_height) == ancestor;
}

std::optional<BlockHash> Archive::last_common_ancestor(const Txn& txn, const BlockHash& a,
                                                       const BlockHash& b) const {
  const uint32_t height_a = get_height(txn, a);
  const uint32_t height_b = get_height(txn, b);
  BlockHash x = a, y = b;
  if (height_a > height_b) x = ancestor_within(txn, a, height_a - height_b);
  if (height_b > height_a) y = ancestor_within(txn, b, height_b - height_a);
  if (x == y) return x;
  return skip_list::meet(
      x, y, std::min(height_a, height_b),
      [&](const BlockHash& hash, uint64_t index) { return skip(txn, hash, index); },
      [&](const BlockHash& hash) { return get_header(txn, hash).prev_side_hash; });
}

std::vector<BlockHash> Archive::get_block_locator(const Txn& txn, const BlockHash& block) const {
  const Header header = get_header(txn, block);
  std::vector<BlockHash> skips =
      conversions::db([&] { return db_.exponential_ancestors.get(txn, block); });
  if (!header.prev_side_hash) return skips;
  std::vector<BlockHash> locator;
  locator.reserve(skips.size() + 1);
  locator.push_back(*header.prev_side_hash);
  locator.insert(locator.end(), skips.begin(), skips.end());
  return locator;
}

std::vector<BlockHash> Archive::get_missing_bodies(const Txn& txn, const BlockHash& block,
                                                   const std::optional<BlockHash>& ancestor) const {
  std::vector<BlockHash> missing;
  Ancestors walk(*this, txn, block);
  while (auto hash = walk.next()) {
    if (ancestor && *hash == *ancestor) break;
    if (!contains_body(txn, *hash)) missing.push_back(*hash);
  }
  std::reverse(missing.begin(), missing.end());
  return missing;
}

std::optional<BlockHash> Ancestors::next() {
  if (!next_) return std::nullopt;
  const BlockHash current = *next_;
  next_ = archive_->get_header(*txn_, current).prev_side_hash;
  return current;
}

std::optional<BlockHash> Ancestors::nth(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (!next()) return std::nullopt;
  return next();
}

std::optional<std::pair<BlockHash, Header>> AncestorHeaders::next() {
  if (!next_) return std::nullopt;
  const BlockHash current = *next_;
  Header header = archive_->get_header(*txn_, current);
  next_ = header.prev_side_hash;
  return std::pair(current, std::move(header));
}

std::optional<std::pair<BlockHash, Header>> AncestorsRev::next() {
  if (!end_height_) {
    end_height_ = archive_->get_height(*txn_, block_);
    buffer_.reserve(32);
  }
  if (buffer_.empty()) {
    const uint32_t end = *end_height_;
    if (!more_ || next_height_ > end) return std::nullopt;
    const uint32_t start = next_height_;
    const uint32_t extra = std::min<uint32_t>(end - start, 31);
    // The batch covers heights start ..= start + extra, read from its top down.
    AncestorHeaders walk(*archive_, *txn_,
                         archive_->get_nth_ancestor(*txn_, block_, end - start - extra));
    for (uint32_t i = 0; i <= extra; ++i) {
      auto item = walk.next();
      if (!item) platform::fatal("a block's ancestry should reach down to height 0");
      buffer_.push_back(std::move(*item));
    }
    const uint32_t after = start + extra + 1;
    more_ = after > start && after <= end;
    next_height_ = after;
  }
  auto item = std::move(buffer_.back());
  buffer_.pop_back();
  return item;
}

std::optional<BlockHash> MissingBodies::next() {
  while (auto item = inner_.next()) {
    if (!archive_->contains_body(*txn_, item->first)) return item->first;
  }
  return std::nullopt;
}

}  // namespace halvern::archive
