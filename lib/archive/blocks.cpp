// Sidechain headers and bodies: storing them with everything derived from them, the BMM
// judgement of a new header, and the candidate tips that bodies make and unmake.
#include <deque>

#include <fmt/format.h>

#include "lib/archive/archive.hpp"
#include "lib/archive/conversions.hpp"
#include "lib/archive/skip_list.hpp"
#include "platform/log/log.hpp"

namespace halvern::archive {

namespace {

using conversions::db;
using conversions::side_tips_op;
using conversions::side_tips_read;
using side_tips::SidechainHeaderData;
namespace side_tips_error = side_tips::error;

// Used both to ask whether tracing is on and to emit the event, so the two cannot disagree. Log
// sinks filter on this exact string.
constexpr std::string_view kLogTarget = "halvern::archive";

}  // namespace

// Stores a header with its height, its place among its parent's children, its skip list and its
// BMM results, all in the caller's transaction. A parent must be stored before its child, and that
// check comes before the first write. Storing a header again rewrites the same height and adds
// nothing to the sibling set.
void Archive::put_header(WriteTxn& txn, const Header& header) const {
  db([&] {
    uint32_t height = 0;
    if (header.prev_side_hash) {
      auto parent_height = db_.hash_to_height.try_get(txn, *header.prev_side_hash);
      if (!parent_height) throw Error::invalid_prev_side_hash();
      height = *parent_height + 1;
    }
    const BlockHash block = header.hash();
    db_.hash_to_height.put(txn, block, height);
    db_.headers.put(txn, block, header);

    std::set<BlockHash> siblings = get_successors(txn, header.prev_side_hash);
    siblings.insert(block);
    db_.successors.put(txn, header.prev_side_hash, siblings);
    // A header stored again keeps the children it has.
    if (!db_.successors.contains(txn, block)) db_.successors.put(txn, block, {});

    // The first callback dereferences prev_side_hash, which is set only for heights above 0: a
    // header without a parent has height 0 and no ancestors to skip to.
    const auto skips = skip_list::build<BlockHash>(
        height, [&] { return ancestor_within(txn, *header.prev_side_hash, 1); },
        [&](const BlockHash& hash, uint64_t index) { return skip(txn, hash, index); });
    db_.exponential_ancestors.put(txn, block, skips);

    // An unknown mainchain parent throws from here, after the writes above, so undoing them
    // depends on the caller not committing the transaction.
    record_header_bmm_results(txn, block, header);
  });
}

// Judges the block at each known child of its mainchain parent, since that is where a commitment
// to it must sit. To be verified, a child must commit to this block and, if the block has a side
// parent, that parent must be verified in the child's own ancestry. Earlier results are loaded
// first, so those for other mainchain blocks survive.
void Archive::record_header_bmm_results(WriteTxn& txn, const BlockHash& block,
                                        const Header& header) const {
  const MainBlockHash& main_parent = header.prev_main_hash;
  BmmResults results = get_bmm_results(txn, block);
  BmmResults parent_results;
  if (header.prev_side_hash) parent_results = get_bmm_results(txn, *header.prev_side_hash);
  const bool trace = platform::log::enabled(platform::log::Level::Trace, kLogTarget);
  for (const MainBlockHash& main_block : get_main_successors(txn, main_parent)) {
    const BlockInfo info = get_main_block_info(txn, main_block);
    BmmResult result = BmmResult::Failed;
    std::string message;
    if (!info.bmm_commitment) {
      message = "Failed BMM @ {}: missing commitment";
    } else if (*info.bmm_commitment != block) {
      // The doubled braces leave one placeholder after this first formatting pass; the trace call
      // below fills it with the mainchain block. The other messages carry that placeholder
      // directly.
      message = fmt::format("Failed BMM @ {{}}: commitment to other block ({})",
                            info.bmm_commitment->to_string());
    } else if (get_main_header_info(txn, main_block).prev_block_hash != main_parent) {
      // The candidates come from the parent's own successor set, so this branch is reached only if
      // that set and the header info disagree.
      message = "Failed BMM @ {}: should be impossible?";
    } else if (!header.prev_side_hash) {
      result = BmmResult::Verified;
      message = "Verified BMM @ {}: no parent";
    } else {
      message = "Failed BMM @ {}: no valid BMM commitment to parent in main ancestry";
      // One verified result of the parent is enough, but only in this mainchain block's ancestry:
      // a commitment on a competing branch does not count.
      for (const auto& [verifying, parent_result] : parent_results) {
        if (parent_result == BmmResult::Verified &&
            is_main_descendant(txn, verifying, main_block)) {
          result = BmmResult::Verified;
          message = "Verified BMM @ {}: verified parent";
          break;
        }
      }
    }
    if (trace) {
      platform::log::trace(kLogTarget, fmt::format(fmt::runtime(message), main_block.to_string()),
                           {{"block_hash", block.to_string()}});
    }
    results.insert_or_assign(main_block, result);
  }
  db_.bmm_results.put(txn, block, results);
}

// Needs the header to be stored already; without it get_header throws before anything is written.
// Storing the same body twice is a no-op, which also means that candidates are not looked at
// again.
void Archive::put_body(WriteTxn& txn, const BlockHash& block, const Body& body) const {
  db([&] {
    const Header header = get_header(txn, block);
    // A stored body may already be connected: it is never replaced by another one.
    if (auto stored = db_.bodies.try_get(txn, block)) {
      if (*stored == body) return;
      throw Error::conflicting_body(block);
    }
    db_.bodies.put(txn, block, body);
    for (uint32_t position = 0; position < body.transactions.size(); ++position) {
      const Txid txid = body.transactions[position].txid();
      auto inclusions =
          db_.txid_to_inclusions.try_get(txn, txid).value_or(std::map<BlockHash, uint32_t>{});
      // Each block has one position per transaction, so a later occurrence replaces an earlier
      // one: in a body of transactions 10, 20, 10 the first one ends up at position 2.
      inclusions.insert_or_assign(block, position);
      db_.txid_to_inclusions.put(txn, txid, inclusions);
    }
    connect_candidates(txn, block, header);
  });
}

// Makes the block a candidate tip if it is verified on the followed mainchain and its side parent,
// if any, is a candidate already. It then walks breadth first through the descendants, because
// their bodies may have arrived earlier and been waiting for this one.
void Archive::connect_candidates(WriteTxn& txn, const BlockHash& block,
                                 const Header& header) const {
  const side_tips::SideTips& tips = db_.side_tips;
  const auto mainchain_tip = side_tips_read([&] { return tips.get_mainchain_tip(txn); });
  // Without a followed mainchain tip no mainchain block lies on the followed mainchain.
  const std::optional<MainBlockHash> followed =
      mainchain_tip.header_info ? std::optional(mainchain_tip.header_info->block_hash)
                                : std::nullopt;

  std::optional<uint32_t> followed_height;  // read when first needed, then kept
  // Holds for the followed tip itself and for its ancestors, so a block verified several mainchain
  // blocks back still qualifies.
  auto on_followed_line = [&](const MainBlockHash& main_block) {
    if (!followed) return false;
    if (main_block == *followed) return true;
    if (!followed_height) followed_height = get_main_height(txn, *followed);
    return main_descends(txn, main_block, *followed, *followed_height);
  };

  std::deque<BlockHash> queue;
  auto process = [&](const BlockHash& current, const Header& current_header) {
    bool connected = false;
    for (const auto& [main_block, result] : get_bmm_results(txn, current)) {
      if (result != BmmResult::Verified) continue;
      // A block whose parent is not a candidate is passed over for now; it gets its turn when the
      // parent connects and queues its children.
      if (current_header.prev_side_hash && !side_tips_read([&] {
            return tips.try_get_sidechain_tip(txn, *current_header.prev_side_hash);
          }))
        continue;
      if (!on_followed_line(main_block)) continue;
      const Work work = get_total_work(txn, main_block);
      side_tips_op<side_tips_error::ConnectSidechainTip>(
          side_tips_error::Error::connect_sidechain_tip(), [&] {
            tips.connect_sidechain_tip(txn, main_block, work, current,
                                       SidechainHeaderData::from(current_header));
          });
      connected = true;
    }
    // Children are queued only after a connection, since this block would otherwise give them no
    // candidate parent.
    if (connected) {
      for (const BlockHash& child : get_successors(txn, current)) queue.push_back(child);
    }
  };
  // The first block needs no body check, as put_body has just stored its body.
  process(block, header);
  while (!queue.empty()) {
    const BlockHash current = queue.front();
    queue.pop_front();
    // The walk stops at a block without a body. Storing that body later starts a new walk from
    // there.
    if (!contains_body(txn, current)) continue;
    process(current, get_header(txn, current));
  }
}

// The body passed in must be the stored one, because its transactions decide which inclusion
// entries are removed. The header and its BMM results stay.
void Archive::delete_body(WriteTxn& txn, const BlockHash& block, const Body& body) const {
  db([&] {
    db_.bodies.del(txn, block);
    forget_inclusions(txn, block, body);
    retract_candidates(txn, block);
  });
}

void Archive::forget_inclusions(WriteTxn& txn, const BlockHash& block, const Body& body) const {
  for (const auto& transaction : body.transactions) {
    const Txid txid = transaction.txid();
    auto inclusions = db_.txid_to_inclusions.try_get(txn, txid);
    // Also reached when a transaction occurs twice in the body and its first occurrence has
    // already removed the whole record.
    if (!inclusions) continue;
    inclusions->erase(block);
    if (inclusions->empty())
      db_.txid_to_inclusions.del(txn, txid);
    else
      db_.txid_to_inclusions.put(txn, txid, *inclusions);
  }
}

// Withdraws the block and the candidates that descend from it, parents before children.
void Archive::retract_candidates(WriteTxn& txn, const BlockHash& block) const {
  const side_tips::SideTips& tips = db_.side_tips;
  std::deque<BlockHash> queue{block};
  while (!queue.empty()) {
    const BlockHash current = queue.front();
    queue.pop_front();
    // A block becomes a candidate only on top of a candidate parent, so nothing below a
    // non-candidate needs visiting.
    if (!side_tips_read([&] { return tips.try_get_sidechain_tip(txn, current); })) continue;
    side_tips_op<side_tips_error::DisconnectSidechainTip>(
        side_tips_error::Error::disconnect_sidechain_tip(),
        [&] { tips.disconnect_sidechain_tip(txn, current); });
    for (const BlockHash& child : get_successors(txn, current)) queue.push_back(child);
  }
}

void Archive::put_accumulator(WriteTxn& txn, const BlockHash& block,
                              const Accumulator& accumulator) const {
  db([&] { db_.accumulators.put(txn, block, accumulator); });
}

}  // namespace halvern::archive
