// The mainchain records: header infos with their derived heights, total work, children and skip
// lists; block infos with the BMM judgement of the sidechain block they commit to; L1 game data.
#include "lib/archive/archive.hpp"
#include "lib/archive/conversions.hpp"
#include "lib/archive/skip_list.hpp"
#include "lib/game/config.hpp"
#include "lib/game/fetch.hpp"
#include "platform/error/nest.hpp"

namespace halvern::archive {

using conversions::db;

void Archive::put_main_header_info(WriteTxn& txn, const BlockHeaderInfo& info) const {
  const MainBlockHash& block = info.block_hash;
  const MainBlockHash& parent = info.prev_block_hash;
  const bool root = parent.is_zero();
  db([&] {
    uint32_t height = 0;
    Work total_work = info.work;
    std::optional<BlockHeaderInfo> parent_info;  // its parent names the grandparent
    if (!root) {
      parent_info = db_.main_header_infos.try_get(txn, parent);
      if (!parent_info) throw Error::no_main_header_info(parent);
      auto parent_height = db_.main_hash_to_height.try_get(txn, parent);
      if (!parent_height) throw Error::no_main_height(parent);
      height = *parent_height + 1;
      auto parent_work = db_.total_work.try_get(txn, parent);
      if (!parent_work) throw Error::no_main_header_info(parent);
      total_work += *parent_work;
    }
    db_.main_hash_to_height.put(txn, block, height);
    db_.main_header_infos.put(txn, block, info);
    db_.total_work.put(txn, block, total_work);

    MainHashSet siblings = get_main_successors(txn, parent);
    siblings.insert(block);
    db_.main_successors.put(txn, parent, siblings);
    if (!db_.main_successors.contains(txn, block)) db_.main_successors.put(txn, block, {});

    const auto skips = skip_list::build<MainBlockHash>(
        height, [&] { return parent_info->prev_block_hash; },
        [&](const MainBlockHash& hash, uint64_t index) { return main_skip(txn, hash, index); });
    db_.exponential_main_ancestors.put(txn, block, skips);
  });
}

void Archive::put_main_block_info(WriteTxn& txn, const MainBlockHash& block,
                                  const BlockInfo& info) const {
  db([&] {
    const MainBlockHash parent = get_main_header_info(txn, block).prev_block_hash;
    if (!parent.is_zero() && !db_.main_block_infos.contains(txn, parent))
      throw Error::no_main_block_info(parent);
    db_.main_block_infos.put(txn, block, info);
    if (!info.bmm_commitment) return;
    const BlockHash& committed = *info.bmm_commitment;
    // A header that arrives later is judged against this block info by put_header.
    auto header = db_.headers.try_get(txn, committed);
    if (!header) return;
    BmmResults results = get_bmm_results(txn, committed);
    results.insert_or_assign(block, judge_commitment(txn, *header, block, parent));
    db_.bmm_results.put(txn, committed, results);
  });
}

BmmResult Archive::judge_commitment(const Txn& txn, const Header& header,
                                    const MainBlockHash& main_block,
                                    const MainBlockHash& main_parent) const {
  // The commitment must sit in a child of the mainchain block the header builds on.
  if (header.prev_main_hash != main_parent) return BmmResult::Failed;
  if (!header.prev_side_hash) return BmmResult::Verified;
  // The parent must be verified in this mainchain block or one of its ancestors.
  for (const auto& [verifying, result] : get_bmm_results(txn, *header.prev_side_hash)) {
    if (result == BmmResult::Verified && is_main_descendant(txn, verifying, main_block))
      return BmmResult::Verified;
  }
  return BmmResult::Failed;
}

void Archive::put_main_game_data(WriteTxn& txn, const MainBlockHash& block,
                                 const game::MainGameData& data) const {
  db([&] { db_.main_game_data.put(txn, block, data); });
}

std::optional<game::MainGameData> Archive::fetch_main_game_data(const BlockHeaderInfo& info) {
  const game::Config* config = game::config();
  if (!config || info.height < config->start_height) return std::nullopt;
  return platform::converted<game::FetchError>([&] { return game::fetch(info.block_hash); },
                                               [&] { return Error::fetch_main_game_data(info.block_hash); });
}

}  // namespace halvern::archive
