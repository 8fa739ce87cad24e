/*
 * Tracks the followed mainchain tip and the sidechain candidates in three databases, working
 * inside the caller's transaction. Connecting a mainchain block reads the tip record, checks that
 * the block extends it, records the committed sidechain block if there is one, and writes the new
 * record last. Disconnecting subtracts the block's work and takes its candidate out of the ordered
 * index. The same info record is the value in `sidechain_tips_` and the key in
 * `ordered_sidechain_tips_`, so a lookup in the first yields the key to delete from the second.
 */
#include "lib/archive/side_tips.hpp"

#include <limits>

namespace halvern::archive::side_tips {

namespace {

using error::ConnectMainchainTip;
using error::ConnectSidechainTip;
using error::Create;
using error::DisconnectMainchainTip;
using error::DisconnectSidechainTip;
using util::db::UnitKey;

// Runs `f`; a storage failure becomes E's variant `kind`, transparent over it.
template <class E, class F>
decltype(auto) storage(typename E::Kind kind, F&& f) {
  // `f` has to be called inside the try, which is why callers pass a lambda and not a result.
  // Exceptions other than util::db::Error pass through unchanged.
  try {
    return f();
  } catch (const util::db::Error& e) {
    archive::error::rethrow_transparent(E::storage(kind, e));
  }
}

}  // namespace

SideTips SideTips::create(platform::lmdb::WriteTxn& txn) {
  // The `std::type_identity` argument carries no data; it only lets the compiler deduce which
  // database type to create. Creation raises the LMDB layer's error, not util::db::Error, so
  // `storage` can't be used here.
  auto create_db = [&]<class D>(std::type_identity<D>, std::string_view name) {
    try {
      return D::create(txn, name);
    } catch (const platform::lmdb::Error& e) {
      archive::error::rethrow_transparent(Create::storage(Create::Kind::CreateDb, e));
    }
  };
  auto mainchain_tip = create_db(std::type_identity<MainchainTipDb>{}, "mainchain_tip");
  // The record is written only when absent, so reopening an existing archive keeps its tip and
  // total work. Later connects and disconnects read it with `get`, which needs it to exist.
  const bool present = storage<Create>(
      Create::Kind::DbTryGet, [&] { return mainchain_tip.try_get(txn, UnitKey{}).has_value(); });
  if (!present)
    storage<Create>(Create::Kind::DbPut, [&] { mainchain_tip.put(txn, UnitKey{}, MainchainTip{}); });
  auto sidechain_tips = create_db(std::type_identity<SidechainTipsDb>{}, "sidechain_tips");
  auto ordered = create_db(std::type_identity<OrderedSidechainTipsDb>{}, "ordered_sidechain_tips");
  auto watcher = std::make_shared<Watcher>();
  // The callback holds a plain pointer into the heap-allocated Watcher, whose address stays the
  // same when the shared_ptr is moved or copied. Capturing the shared_ptr instead would make the
  // Watcher own itself through its registration and never end.
  watcher->registration = mainchain_tip.watch([sender = &watcher->sender] { sender->notify(); });
  return SideTips(std::move(mainchain_tip), std::move(sidechain_tips), std::move(ordered), std::move(watcher));
}

MainchainTip SideTips::get_mainchain_tip(const platform::lmdb::Txn& txn) const {
  return mainchain_tip_.get(txn, UnitKey{});
}

void SideTips::connect_mainchain_tip(
    platform::lmdb::WriteTxn& txn, const BlockHeaderInfo& tip,
    const std::optional<std::pair<BlockHash, SidechainHeaderData>>& sidechain_block) const {
  using K = ConnectMainchainTip::Kind;
  // Both the parent check and the new total work start from this record, read in the same
  // transaction that rewrites it.
  MainchainTip record =
      storage<ConnectMainchainTip>(K::DbGet, [&] { return mainchain_tip_.get(txn, UnitKey{}); });
  if (record.header_info) {
    const BlockHeaderInfo& current = *record.header_info;
    if (tip.prev_block_hash != current.block_hash)
      throw ConnectMainchainTip::invalid_mainchain_parent(current.block_hash);
    if (tip.height != current.height + 1)
      throw ConnectMainchainTip::invalid_tip_height(current.height + 1);
  } else if (!tip.prev_block_hash.is_zero()) {
    // Without a current tip only a block with an all-zero parent hash is accepted, and the error
    // reports that empty hash as the expected parent.
    throw ConnectMainchainTip::invalid_mainchain_parent(MainBlockHash());
  }
  // Includes the new block's own work: a record at 500 and a tip with work 7 give 507, which goes
  // both into the candidate's info and into the new tip record.
  const Work total_work = record.total_work + tip.work;
  // Runs before the tip record is written, so a missing sidechain parent throws while the record
  // still names the old tip.
  if (sidechain_block) {
    connect_sidechain_tip_as<ConnectMainchainTip>(txn, tip.block_hash, total_work,
                                                  sidechain_block->first, sidechain_block->second);
  }
  storage<ConnectMainchainTip>(K::DbPut, [&] {
    mainchain_tip_.put(txn, UnitKey{}, MainchainTip{.total_work = total_work, .header_info = tip});
  });
}

void SideTips::disconnect_mainchain_tip(platform::lmdb::WriteTxn& txn,
                                        const std::optional<BlockHeaderInfo>& parent,
                                        const std::optional<BlockHash>& bmm_commitment) const {
  using K = DisconnectMainchainTip::Kind;
  MainchainTip record =
      storage<DisconnectMainchainTip>(K::DbGet, [&] { return mainchain_tip_.get(txn, UnitKey{}); });
  if (!record.header_info) throw DisconnectMainchainTip::no_mainchain_tip();
  const BlockHeaderInfo current = *record.header_info;
  std::optional<BlockHeaderInfo> new_tip;
  if (parent) {
    // The caller's parent must match the tip in both hash and height: a tip at height 101 with
    // parent hash A accepts only a header with hash A at height 100.
    if (current.prev_block_hash != parent->block_hash)
      throw DisconnectMainchainTip::invalid_mainchain_parent(current.prev_block_hash);
    if (parent->height + 1 != current.height)
      throw DisconnectMainchainTip::invalid_mainchain_parent_height(current.height);
    // A tip with an all-zero parent hash is the first block, so even if a matching `parent` was
    // passed, the record goes back to having no header info.
    if (!current.prev_block_hash.is_zero()) new_tip = parent;
  } else if (!current.prev_block_hash.is_zero()) {
    throw DisconnectMainchainTip::invalid_mainchain_parent(current.prev_block_hash);
  }
  if (bmm_commitment) {
    // A commitment to a block that is not a candidate (body never stored, BMM failed) or whose
    // ordered entry went with an earlier disconnection of this block leaves nothing to undo.
    auto info = storage<DisconnectMainchainTip>(
        K::DbTryGet, [&] { return sidechain_tips_.try_get(txn, *bmm_commitment); });
    // The candidate may have been recorded at a different mainchain block, since a repeated
    // connect keeps the first info. Its ordered entry then doesn't belong to the block being
    // disconnected and stays.
    if (info && info->main_block_hash == current.block_hash) {
      storage<DisconnectMainchainTip>(K::DbDelete,
                                      [&] { ordered_sidechain_tips_.del(txn, *info); });
    }
  }
  // Mirrors the addition made on connect: 507 minus the tip's work of 7 restores 500. `new_tip` is
  // empty when the first block was disconnected.
  storage<DisconnectMainchainTip>(K::DbPut, [&] {
    mainchain_tip_.put(
        txn, UnitKey{},
        MainchainTip{.total_work = record.total_work - current.work, .header_info = new_tip});
  });
}

// Shared by both connect paths; `E` decides which operation's error is thrown, so each caller
// reports failures as its own type.
template <class E>
void SideTips::connect_sidechain_tip_as(platform::lmdb::WriteTxn& txn,
                                        const MainBlockHash& main_block,
                                        const Work& main_total_work, const BlockHash& block,
                                        const SidechainHeaderData& header_data) const {
  using K = typename E::Kind;
  uint32_t height = 0;
  if (header_data.prev_side_hash) {
    const BlockHash& parent = *header_data.prev_side_hash;
    // Looks in `sidechain_tips_`, not the ordered index, so a parent that has left the ordered
    // index still counts and still supplies its height.
    auto parent_info =
        storage<E>(K::DbTryGet, [&] { return sidechain_tips_.try_get(txn, parent); });
    if (!parent_info) throw E::missing_sidechain_parent(parent);
    // A parent at height 4 gives 5. At the uint32_t maximum the height stays there, because
    // wrapping to 0 would sort the block below all higher candidates.
    height = parent_info->height == std::numeric_limits<uint32_t>::max() ? parent_info->height
                                                                         : parent_info->height + 1;
  }
  // Comes after the parent check, so an unknown parent throws even for a block already recorded. A
  // known block keeps its first height, work and mainchain block, and neither database is written.
  if (storage<E>(K::DbTryGet, [&] { return sidechain_tips_.contains(txn, block); })) return;
  const SidechainTipInfo info{
      .height = height, .main_total_work = main_total_work, .main_block_hash = main_block};
  // Both writes must use the identical `info`: the disconnects find the ordered entry by the value
  // stored under the block hash.
  storage<E>(K::DbPut, [&] {
    sidechain_tips_.put(txn, block, info);
    ordered_sidechain_tips_.put(txn, info, block);
  });
}

void SideTips::connect_sidechain_tip(platform::lmdb::WriteTxn& txn, const MainBlockHash& main_block,
                                     const Work& main_total_work, const BlockHash& block,
                                     const SidechainHeaderData& header_data) const {
  connect_sidechain_tip_as<ConnectSidechainTip>(txn, main_block, main_total_work, block,
                                                header_data);
}

void SideTips::disconnect_sidechain_tip(platform::lmdb::WriteTxn& txn,
                                        const BlockHash& block) const {
  using K = DisconnectSidechainTip::Kind;
  auto info = storage<DisconnectSidechainTip>(K::DbTryGet,
                                              [&] { return sidechain_tips_.try_get(txn, block); });
  if (!info) return;
  // `info` was read before the deletes because the ordered entry can only be addressed by its full
  // key.
  storage<DisconnectSidechainTip>(K::DbDelete, [&] {
    ordered_sidechain_tips_.del(txn, *info);
    sidechain_tips_.del(txn, block);
  });
}

std::optional<std::pair<BlockHash, SidechainTipInfo>> SideTips::best_side_tip(
    const platform::lmdb::Txn& txn) const {
  // The ordered index sorts by height first, so height 5 with work 10 beats height 4 with work
  // 900. The pair is swapped on return to put the block hash first.
  auto last = ordered_sidechain_tips_.last(txn);
  if (!last) return std::nullopt;
  return std::pair(last->second, last->first);
}

std::optional<SidechainTipInfo> SideTips::try_get_sidechain_tip(const platform::lmdb::Txn& txn,
                                                                const BlockHash& block) const {
  return sidechain_tips_.try_get(txn, block);
}

}  // namespace halvern::archive::side_tips
