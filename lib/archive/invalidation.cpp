// Forgetting a block and its descendants for good, and remembering them as invalid.
#include <vector>

#include "lib/archive/archive.hpp"
#include "lib/archive/conversions.hpp"

namespace halvern::archive {

// Walks the subtree with an explicit stack, so a long chain does not deepen the call stack. A hash
// with nothing stored is still recorded as invalid.
void Archive::invalidate_block(WriteTxn& txn, const BlockHash& block) const {
  using conversions::side_tips_op;
  namespace side_tips_error = side_tips::error;
  conversions::db([&] {
    std::vector<BlockHash> stack{block};
    while (!stack.empty()) {
      const BlockHash current = stack.back();
      stack.pop_back();
      side_tips_op<side_tips_error::DisconnectSidechainTip>(
          side_tips_error::Error::disconnect_sidechain_tip(),
          [&] { db_.side_tips.disconnect_sidechain_tip(txn, current); });
      db_.accumulators.del(txn, current);
      db_.hash_to_height.del(txn, current);
      // The body is read before its deletion because its transactions tell which inclusions to
      // drop.
      if (auto body = db_.bodies.try_get(txn, current)) forget_inclusions(txn, current, *body);
      db_.bodies.del(txn, current);
      db_.exponential_ancestors.del(txn, current);
      if (auto header = db_.headers.try_get(txn, current)) {
        // Only the starting block still finds its parent's set; a descendant's parent has already
        // lost its own, and the lookup keeps it from being recreated.
        if (auto siblings = db_.successors.try_get(txn, header->prev_side_hash)) {
          siblings->erase(current);
          db_.successors.put(txn, header->prev_side_hash, *siblings);
        }
      }
      db_.headers.del(txn, current);
      db_.invalid_blocks.put(txn, current, {});
      // Children must be queued before this entry goes, as nothing else here leads to them.
      if (auto children = db_.successors.try_get(txn, current)) {
        stack.insert(stack.end(), children->begin(), children->end());
      }
      db_.successors.del(txn, current);
    }
  });
}

}  // namespace halvern::archive
