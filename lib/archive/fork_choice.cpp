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

std::optional<Archive::PreFork> Archive::pre_fork(const Txn& txn, const Tip& tip,
                                                  uint32_t tip_height,
                                                  const MainBlockHash& last_common,
                                                  uint32_t last_common_height) const {
  AncestorHeaders walk(*this, txn, tip.block_hash);
  for (uint32_t height = tip_height; auto item = walk.next(); --height) {
    const MainBlockHash& anchor = item->second.prev_main_hash;
    if (anchor == last_common) continue;
    const uint32_t anchor_height = get_main_height(txn, anchor);
    if (anchor_height < last_common_height &&
        main_ancestor_within(txn, last_common, last_common_height - anchor_height) == anchor)
      return PreFork{.height = height, .anchor_height = anchor_height};
  }
  return std::nullopt;
}

Work Archive::pre_fork_anchor_work(const Txn& txn, const PreFork& pre_fork,
                                   const MainBlockHash& last_common,
                                   uint32_t last_common_height) const {
  return get_total_work(txn, main_ancestor_within(txn, last_common,
                                                  last_common_height - pre_fork.anchor_height - 1));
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
    const auto pre_a = pre_fork(txn, a, height_a, last_common, last_common_height);
    const auto pre_b = pre_fork(txn, b, height_b, last_common, last_common_height);
    if (!pre_b) return a;
    if (!pre_a) return b;
    if (pre_a->height != pre_b->height) return pre_a->height > pre_b->height ? a : b;
    return pre_fork_anchor_work(txn, *pre_b, last_common, last_common_height) <
                   pre_fork_anchor_work(txn, *pre_a, last_common, last_common_height)
               ? b
               : a;
  }

  // The higher tip wins with at least as much mainchain work; otherwise only when its own chain
  // reached the lower tip's height with a block anchored strictly below the last mainchain
  // block the two share.
  const bool a_higher = height_a > height_b;
  const Tip& higher = a_higher ? a : b;
  const uint32_t higher_height = a_higher ? height_a : height_b;
  const Tip& lower = a_higher ? b : a;
  const Work& higher_work = a_higher ? work_a : work_b;
  const Work& lower_work = a_higher ? work_b : work_a;
  if (higher_work >= lower_work) return higher;
  const MainBlockHash last_common =
      last_common_main_ancestor(txn, a.main_block_hash, b.main_block_hash);
  const auto pre =
      pre_fork(txn, higher, higher_height, last_common, get_main_height(txn, last_common));
  if (pre && pre->height >= std::min(height_a, height_b)) return higher;
  return lower;
}

}  // namespace halvern::archive
