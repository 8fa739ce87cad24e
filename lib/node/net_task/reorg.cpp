/*
 * Switches the node's chain to a better branch inside LMDB write transactions. The switch
 * disconnects blocks back to the common ancestor, then connects the new branch oldest first,
 * giving each block the mainchain peg data that follows its parent's. It commits whenever the
 * chain reached beats the one it started from, so a later bad block costs only the work since the
 * last commit. New tips are screened against the followed mainchain first, while mainchain events
 * first take off blocks that are no longer candidates and then try the best side tip. LMDB allows
 * one writer at a time, so callers must not hold a write transaction.
 */
#include "lib/node/net_task/reorg.hpp"

#include <fmt/format.h>

#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "lib/node/net_task/steps.hpp"
#include "lib/util/error_chain.hpp"
#include "platform/error/nest.hpp"
#include "platform/log/log.hpp"
#include "platform/record/debug.hpp"

namespace halvern::node::net_task {

using platform::record::debug_string;

namespace {

using MainBlockHash = types::proto::mainchain::MainBlockHash;
using types::proto::mainchain::BlockInfo;
using steps::Error;
using steps::K;
using steps::kTarget;


struct BranchBlock {
  Header header;
  Body body;
};

// Whether the archive's fork choice between `start` and `candidate` answers `candidate` itself.
bool better_than(const platform::lmdb::Txn& txn, const archive::Archive& archive, const Tip& start,
                 const Tip& candidate) {
  // No answer from the archive counts as not better.
  const auto better = steps::archive([&] { return archive.better_tip(txn, start, candidate); });
  return better && *better == candidate;
}

// The new branch, oldest first: the new tip's ancestors after the common ancestor, then the new
// tip's block. Read before anything is written.
std::vector<BranchBlock> collect_branch(const platform::lmdb::Txn& txn, const archive::Archive& archive,
                                        const Tip& new_tip,
                                        const std::optional<halvern_types::hashes::BlockHash>& common) {
  return steps::archive([&] {
    std::vector<BranchBlock> newest_first;
    // The new tip is added outside the loop, so the result is never empty, and `reorg_to_tip`
    // relies on that when it calls `branch.back()`.
    newest_first.push_back({archive.get_header(txn, new_tip.block_hash), archive.get_body(txn, new_tip.block_hash)});
    std::optional<halvern_types::hashes::BlockHash> current = newest_first.front().header.prev_side_hash;
    // Without a common ancestor the walk runs to the first block, whose parent is empty. For
    // ancestor B and new tip D with parent C, it gathers D, C and returns C, D.
    while (current && current != common) {
      Header header = archive.get_header(txn, *current);
      Body body = archive.get_body(txn, *current);
      current = header.prev_side_hash;
      newest_first.push_back({std::move(header), std::move(body)});
    }
    return std::vector<BranchBlock>(std::make_move_iterator(newest_first.rbegin()),
                                    std::make_move_iterator(newest_first.rend()));
  });
}

// The mainchain blocks whose peg data the new branch applies, oldest first: from the new tip's
// previous mainchain block back to (not including) `stop`, or to the end of the stored ancestry.
std::deque<std::pair<MainBlockHash, BlockInfo>> collect_main_infos(const platform::lmdb::Txn& txn,
                                                                   const archive::Archive& archive,
                                                                   const MainBlockHash& from,
                                                                   const std::optional<MainBlockHash>& stop) {
  return steps::archive([&] {
    std::deque<std::pair<MainBlockHash, BlockInfo>> out;
    MainBlockHash current = from;
    // A zero hash ends the ancestry, and an empty `stop` never matches. From M3 with `stop` M1,
    // the result is M2, M3.
    while (!current.is_zero() && current != stop) {
      const auto header_info = archive.get_main_header_info(txn, current);
      out.emplace_front(current, archive.get_main_block_info(txn, current));
      current = header_info.prev_block_hash;
    }
    return out;
  });
}

// Deletes the body of a block that broke a rule, in a transaction of its own.
void delete_failed_body(const ChainStores& stores, const BranchBlock& block) {
  // The caller must have closed its own write transaction first. Once the body is gone,
  // `handle_mainchain_block_event` no longer picks this block as the best side tip.
  auto txn = steps::begin_write(stores.env);
  steps::archive([&] { stores.archive.delete_body(txn, block.header.hash(), block.body); });
  steps::commit(txn);
}

void synced(const halvern_types::hashes::BlockHash& hash) {
  platform::log::info(kTarget, fmt::format("synced to tip: {}", hash.to_string()));
}

}  // namespace

bool reorg_to_tip(const ChainStores& stores, const Tip& new_tip) {
  const auto& archive = stores.archive;
  const auto& state = stores.state;
  // Held in an optional so that the loop below can drop it on failure or replace it after an
  // intermediate commit.
  std::optional<platform::lmdb::WriteTxn> txn(steps::begin_write(stores.env));

  const auto height = steps::state([&] { return state.try_get_height(*txn); });
  const auto tip = steps::state([&] { return state.try_get_tip(*txn); });

  std::optional<Tip> start;
  std::optional<halvern_types::hashes::BlockHash> common;
  if (tip) {
    // The fork choice compares pairs of block and mainchain block, so a current tip without a
    // verification is an error, not a tip that loses.
    const auto main = steps::archive([&] { return archive.try_get_best_main_verification(*txn, *tip); });
    if (!main) platform::throw_nested_over(Error(K::Archive), archive::Error::no_bmm_result(*tip));
    start = Tip{*tip, *main};
    if (!better_than(*txn, archive, *start, new_tip)) {
      platform::log::debug(kTarget, "New tip is not better than current tip",
                           {{"tip", debug_string(*start)}, {"new_tip", debug_string(new_tip)}});
      return false;
    }
    common = steps::archive([&] { return archive.last_common_ancestor(*txn, *tip, new_tip.block_hash); });
  }

  std::vector<BranchBlock> branch = collect_branch(*txn, archive, new_tip, common);
  // Blocks came off the tip in the open transaction; said once it is committed.
  bool rewound = false;
  // `after_rewind` waits for the commit because a rollback would put the blocks back. The exchange
  // clears the flag, so later commits of the same switch do not call it again.
  auto commit = [&] {
    steps::commit(*txn);
    if (std::exchange(rewound, false) && stores.after_rewind) stores.after_rewind();
    steps::flush(stores.env);
  };

  if (height) {
    std::optional<uint32_t> common_height;
    if (common) common_height = steps::archive([&] { return archive.get_height(*txn, *common); });
    platform::log::debug(kTarget, "Disconnecting tip until common ancestor is reached",
                         {{"tip", debug_string(tip)},
                          {"tip_height", *height},
                          {"common_ancestor", debug_string(common)},
                          {"common_ancestor_height",
                           common_height ? fmt::format("Some({})", *common_height) : std::string("None")}});
    // Heights count from zero. With the tip at 10 and the ancestor at 7, three blocks come off;
    // with no ancestor, all eleven do.
    const uint32_t count = common_height ? *height - *common_height : *height + 1;
    for (uint32_t i = 0; i < count; ++i) {
      try {
        disconnect_tip_(*txn, archive, stores.mempool, state);
      } catch (const Error& e) {
        // Our own chain failed to come off: nothing the new branch did. Keep the current tip.
        if (e.kind() != K::State) throw;
        platform::log::error(kTarget, fmt::format("failed to disconnect tip: {:#}", util::ErrorChain(e)),
                             {{"new_tip", debug_string(new_tip)}});
        // Leaving here abandons the open transaction, so blocks already disconnected in it stay on
        // the chain and `after_rewind` is not called.
        return false;
      }
      rewound = true;
    }
  }

  // Both sides are empty when the branches share no block. Connecting onto any other base would
  // apply the branch to the wrong state.
  if (steps::state([&] { return state.try_get_tip(*txn); }) != common)
    platform::fatal("the tip after disconnecting must be the common ancestor");

  std::optional<MainBlockHash> stop;
  // The ancestor already applied peg data up to its own previous mainchain block, so collection
  // stops there.
  if (common) stop = steps::archive([&] { return archive.get_header(*txn, *common).prev_main_hash; });
  auto main_infos = collect_main_infos(*txn, archive, branch.back().header.prev_main_hash, stop);

  for (const BranchBlock& block : branch) {
    TwoWayPegData peg_data;
    // Takes entries up to and including the block's own previous mainchain block. With M2, M3, M4
    // queued, a block naming M3 gets M2 and M3, and its child naming M4 gets M4. This relies on
    // each block naming a later mainchain block than its parent does.
    while (!main_infos.empty()) {
      auto [hash, info] = std::move(main_infos.front());
      main_infos.pop_front();
      const bool last = hash == block.header.prev_main_hash;
      peg_data.insert(hash, std::move(info));
      if (last) break;
    }

    std::exception_ptr failed;
    try {
      if (stores.before_connect) steps::state([&] { stores.before_connect(block.header.hash()); });
      connect_tip_(*txn, archive, stores.batch_key, stores.mempool, state, block.header, block.body, peg_data);
    } catch (const Error& e) {
      failed = std::current_exception();
      // Undoes everything since the last commit, including the disconnections if nothing was
      // committed yet, and frees the writer for `delete_failed_body`. An error that does not
      // reject the data, such as a storage failure, proves nothing against the block, so its body
      // is kept.
      txn.reset();
      if (!e.rejects_data()) throw;
    }
    if (failed) {
      delete_failed_body(stores, block);
      std::rethrow_exception(failed);
    }

    const auto reached = steps::state([&] { return state.try_get_tip(*txn); });
    if (!reached) platform::fatal("a connected block must be the tip");
    const auto main = steps::archive([&] { return archive.get_best_main_verification(*txn, *reached); });
    const Tip reached_tip{*reached, main};
    // Compared with the starting tip, not the previous block. If C, D, E are connected and D is
    // the first to beat the start, C and D are committed together; should E then fail, the chain
    // stays at D. With no starting tip, each block is committed.
    if (!start || better_than(*txn, archive, *start, reached_tip)) {
      commit();
      synced(*reached);
      txn.emplace(steps::begin_write(stores.env));
    }
  }

  if (steps::state([&] { return state.try_get_tip(*txn); }) != new_tip.block_hash)
    platform::fatal("the tip after a switch must be the new tip");
  // If the loop already committed the last block, this transaction holds no changes.
  commit();
  synced(new_tip.block_hash);
  return true;
}

bool new_tip_ready(const ChainStores& stores, const Tip& tip) {
  {
    // The scope ends the read transaction before `reorg_to_tip` begins writing. The chain may
    // change in between, so the comparison with the current tip is left to that function's own
    // transaction.
    auto txn = steps::begin_read(stores.env);
    const auto& archive = stores.archive;
    if (!steps::archive([&] { return archive.side_tips().try_get_sidechain_tip(txn, tip.block_hash); }))
      return false;
    const auto followed = steps::archive([&] { return archive.side_tips().get_mainchain_tip(txn); });
    // Nothing is followed yet: no mainchain block is on the mainchain.
    if (!followed.header_info) return false;
    // A mainchain block this node does not know is not on its mainchain.
    if (!steps::archive([&] { return archive.try_get_main_height(txn, tip.main_block_hash); })) return false;
    // The tip's mainchain block goes in as the ancestor and the followed tip as the descendant.
    if (!steps::archive(
            [&] { return archive.is_main_descendant(txn, tip.main_block_hash, followed.header_info->block_hash); }))
      return false;
  }
  return reorg_to_tip(stores, tip);
}

namespace {

// Whether `block` is still a candidate side tip: the side tips know it and the mainchain block
// that made it one is on the followed mainchain. A mainchain disconnection keeps the block's
// `sidechain_tips` entry, so the entry alone would keep a tip whose commitment was orphaned.
bool still_candidate(const platform::lmdb::Txn& txn, const archive::Archive& archive,
                     const halvern_types::hashes::BlockHash& block) {
  const auto info = steps::archive([&] { return archive.side_tips().try_get_sidechain_tip(txn, block); });
  if (!info) return false;
  const auto followed = steps::archive([&] { return archive.side_tips().get_mainchain_tip(txn); });
  if (!followed.header_info) return false;
  return steps::archive(
      [&] { return archive.is_main_descendant(txn, info->main_block_hash, followed.header_info->block_hash); });
}

}  // namespace

void handle_mainchain_block_event(const ChainStores& stores) {
  const auto& archive = stores.archive;
  const auto& state = stores.state;
  std::optional<Tip> best;
  bool disconnected = false;
  {
    auto txn = steps::begin_write(stores.env);
    // The tip is read afresh each round because a disconnection exposes its parent. If C and B
    // have lost their commitments but A below them has not, two blocks come off and A stays; the
    // loop also ends on an empty chain.
    for (;;) {
      const auto tip = steps::state([&] { return state.try_get_tip(txn); });
      if (!tip) break;
      if (still_candidate(txn, archive, *tip)) break;
      try {
        disconnect_tip_(txn, archive, stores.mempool, state);
      } catch (const Error& e) {
        if (e.kind() != K::State) throw;
        platform::log::error(kTarget, fmt::format("failed to disconnect stale tip: {:#}", util::ErrorChain(e)),
                             {{"tip", tip->to_string()}});
        // Abandons the whole transaction, earlier disconnections included, and tries no side tip.
        return;
      }
      disconnected = true;
    }
    const auto candidate = steps::archive([&] { return archive.side_tips().best_side_tip(txn); });
    // A side tip can be known before its block has been stored. It is tried only when both its
    // height and body are present, since `collect_branch` needs the body.
    if (candidate && steps::archive([&] { return archive.try_get_height(txn, candidate->first); }) &&
        steps::archive([&] { return archive.contains_body(txn, candidate->first); }))
      best = Tip{candidate->first, candidate->second.main_block_hash};
    // Must come before `reorg_to_tip`, which opens a write transaction of its own.
    steps::commit(txn);
  }
  if (disconnected) {
    if (stores.after_rewind) stores.after_rewind();
    steps::flush(stores.env);
  }
  if (!best) return;
  try {
    // The result is ignored: false just leaves the chain where the disconnections put it.
    reorg_to_tip(stores, *best);
  } catch (const Error& e) {
    // A block rejected while connecting has already lost its body by now, so a warning is enough.
    // Other errors go to the caller.
    if (!e.rejects_data()) throw;
    platform::log::warn(kTarget, "rejecting invalid best side tip",
                        {{"best_side_tip", debug_string(*best)}, {"err", util::ErrorChain(e).to_string()}});
  }
}

}  // namespace halvern::node::net_task
