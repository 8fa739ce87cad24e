// Which of two candidate tips is better, and which mainchain block best anchors a block.
#include "lib/archive/archive.hpp"

namespace halvern::archive {

std::optional<MainBlockHash> Archive::try_get_best_main_verification(const Txn& txn,
                                                                     const BlockHash& block) const {
  std::optional<std::pair<MainBlockHash, Work>> best;
  // Ascending hash order with strictly-greater replacement: equal work keeps the smallest hash,
  // so every node picks the same block.
  for (const auto& [main_block, result] : get_bmm_results(txn, block)) {
    if (result != BmmResult::Verified) continue;
    Work work = get_total_work(txn, main_block);
    if (!best || work > best->second) best.emplace(main_block, std::move(work));
  }
  if (!best) return std::nullopt;
  return best->first;
}

MainBlockHash Archive::get_best_main_verification(const Txn& txn, const BlockHash& block) const {
  if (auto best = try_get_best_main_verification(txn, block)) return *best;
  throw Error::no_bmm_result(block);
}

std::optional<BlockHash> Archive::pre_fork_block(const Txn& txn, const Tip& tip,
                                                 const MainBlockHash& last_common) const {
  AncestorHeaders walk(*this, txn, tip.block_hash);
  while (auto item = walk.next()) {
    const MainBlockHash& anchor = item->second.prev_main_hash;
    if (anchor != last_common && is_main_descendant(txn, anchor, last_common)) return item->first;
  }
  return std::nullopt;
}

std::optional<Archive::PreFork> Archive::pre_fork_rank(const Txn& txn, const Tip& tip,
                                                       const MainBlockHash& last_common,
                                                       uint32_t last_common_height) const {
  const auto block = pre_fork_block(txn, tip, last_common);
  if (!block) return std::nullopt;
  const uint32_t height = get_height(txn, *block);
  const MainBlockHash anchor = get_header(txn, *block).prev_main_hash;
  // The block on the common line one above the anchor.
  const uint32_t anchor_height = get_main_height(txn, anchor);
  const MainBlockHash above =
      get_nth_main_ancestor(txn, last_common, last_common_height - anchor_height - 1);
  return PreFork{.height = height, .anchor_work = get_total_work(txn, above)};
}

std::optional<Tip> Archive::better_tip(const Txn& txn, const Tip& a, const Tip& b) const {
  if (a == b) return std::nullopt;
  const uint32_t height_a = get_height(txn, a.block_hash);
  const uint32_t height_b = get_height(txn, b.block_hash);
  if (height_a == 0) return height_b == 0 ? std::nullopt : std::optional(b);
  if (height_b == 0) return a;
  const Work work_a = get_total_work(txn, a.main_block_hash);
  const Work work_b = get_total_work(txn, b.main_block_hash);

  if (height_a == height_b) {
    if (work_a != work_b) {
      // On one mainchain line the earlier (lighter) anchor wins; on diverging branches the
      // heavier one.
      const bool one_line = shared_mainchain_lineage(txn, a.main_block_hash, b.main_block_hash);
      const bool a_heavier = work_a > work_b;
      return one_line == a_heavier ? b : a;
    }
    if (a.block_hash == b.block_hash) return a;
    const MainBlockHash last_common =
        last_common_main_ancestor(txn, a.main_block_hash, b.main_block_hash);
    const uint32_t last_common_height = get_main_height(txn, last_common);
    const auto rank_a = pre_fork_rank(txn, a, last_common, last_common_height);
    const auto rank_b = pre_fork_rank(txn, b, last_common, last_common_height);
    if (!rank_b) return a;
    if (!rank_a) return b;
    if (rank_a->height != rank_b->height) return rank_a->height > rank_b->height ? a : b;
    return rank_b->anchor_work < rank_a->anchor_work ? b : a;
  }

  // The higher tip wins with at least as much mainchain work; otherwise only when its own chain
  // reached the lower tip's height with a block anchored strictly below the last mainchain
  // block the two share.
  const bool a_higher = height_a > height_b;
  const Tip& higher = a_higher ? a : b;
  const Tip& lower = a_higher ? b : a;
  const Work& higher_work = a_higher ? work_a : work_b;
  const Work& lower_work = a_higher ? work_b : work_a;
  if (higher_work >= lower_work) return higher;
  const MainBlockHash last_common =
      last_common_main_ancestor(txn, a.main_block_hash, b.main_block_hash);
  const auto pre_fork = pre_fork_block(txn, higher, last_common);
  if (pre_fork && get_height(txn, *pre_fork) >= std::min(height_a, height_b)) return higher;
  return lower;
}

}  // namespace halvern::archive
