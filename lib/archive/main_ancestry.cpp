// Walks over the stored mainchain records: the skip-list ancestor lookup, descent, lineage,
// common ancestors and the iterators over header infos.
#include <algorithm>
#include <bit>

#include "lib/archive/archive.hpp"
#include "lib/archive/conversions.hpp"

namespace halvern::archive {

MainBlockHash Archive::get_nth_main_ancestor(const Txn& txn, const MainBlockHash& block,
                                             uint32_t n) const {
  MainBlockHash current = block;
  uint32_t remaining = n;
  while (remaining != 0) {
    const uint32_t height = get_main_height(txn, current);
    if (remaining > height) throw Error::no_main_ancestor(block, n);
    if (remaining == 1) return get_main_header_info(txn, current).prev_block_hash;
    // The skip list's entry k - 1 is the ancestor at distance 2^k.
    const unsigned k = std::bit_width(remaining) - 1;
    current = conversions::db([&] {
      const auto key = MainKey::encode(current);
      return MainKey::decode(
          skip_element(txn, db_.exponential_main_ancestors.raw(), key, k - 1, 40));
    });
    remaining -= uint32_t{1} << k;
  }
  return current;
}

bool Archive::is_main_descendant(const Txn& txn, const MainBlockHash& ancestor,
                                 const MainBlockHash& descendant) const {
  if (ancestor == descendant) return true;
  const uint32_t ancestor_height = get_main_height(txn, ancestor);
  const uint32_t descendant_height = get_main_height(txn, descendant);
  if (descendant_height < ancestor_height) return false;
  return get_nth_main_ancestor(txn, descendant, descendant_height - ancestor_height) == ancestor;
}

bool Archive::shared_mainchain_lineage(const Txn& txn, const MainBlockHash& a,
                                       const MainBlockHash& b) const {
  const uint32_t height_a = get_main_height(txn, a);
  const uint32_t height_b = get_main_height(txn, b);
  if (height_a > height_b) return get_nth_main_ancestor(txn, a, height_a - height_b) == b;
  if (height_b > height_a) return get_nth_main_ancestor(txn, b, height_b - height_a) == a;
  return a == b;
}

MainBlockHash Archive::last_common_main_ancestor(const Txn& txn, const MainBlockHash& a,
                                                 const MainBlockHash& b) const {
  const uint32_t height_a = get_main_height(txn, a);
  const uint32_t height_b = get_main_height(txn, b);
  MainBlockHash x = a, y = b;
  if (height_a > height_b) x = get_nth_main_ancestor(txn, a, height_a - height_b);
  if (height_b > height_a) y = get_nth_main_ancestor(txn, b, height_b - height_a);
  if (x == y) return x;
  // With one root the ancestries meet at the latest there, and stay together once they have.
  uint32_t lo = 1, hi = std::min(height_a, height_b);
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (get_nth_main_ancestor(txn, x, mid) == get_nth_main_ancestor(txn, y, mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  return get_nth_main_ancestor(txn, x, hi);
}

std::optional<BlockHeaderInfo> Archive::main_parent_header_info(const Txn& txn,
                                                                const BlockHeaderInfo& info) const {
  if (info.prev_block_hash.is_zero()) return std::nullopt;
  return get_main_header_info(txn, info.prev_block_hash);
}

std::optional<BlockHeaderInfo> MainAncestorHeaderInfos::next() {
  if (next_.is_zero()) return std::nullopt;
  BlockHeaderInfo info = archive_->get_main_header_info(*txn_, next_);
  next_ = info.prev_block_hash;
  return info;
}

namespace mainchain_ancestors_rev {

std::optional<BlockHeaderInfo> Iter::next() {
  if (!buffer_) {
    end_height_ = archive_->get_main_header_info(*txn_, block_).height;
    buffer_.emplace();
    buffer_->reserve(32);
  }
  if (buffer_->empty()) {
    if (!more_ || next_height_ > end_height_) return std::nullopt;
    const uint32_t start = next_height_;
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
    more_ = after > start && after <= end_height_;
    next_height_ = after;
    if (buffer_->empty()) return std::nullopt;
  }
  BlockHeaderInfo info = std::move(buffer_->back());
  buffer_->pop_back();
  return info;
}

}  // namespace mainchain_ancestors_rev
}  // namespace halvern::archive
