#include "lib/node/net_task/tip.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "lib/game/coin_deposits.hpp"
#include "lib/game/game_hash.hpp"
#include "lib/game/progression.hpp"
#include "lib/node/net_task/steps.hpp"
#include "lib/state/block.hpp"
#include "platform/log/log.hpp"

namespace halvern::node::net_task {

namespace {

using MainBlockHash = types::proto::mainchain::MainBlockHash;
using steps::K;
using steps::kTarget;
using steps::rethrow_as;
using steps::throw_state;
constexpr auto archive_step = [](auto&& f) { return steps::archive(f); };
constexpr auto state_step = [](auto&& f) { return steps::state(f); };
constexpr auto mempool_step = [](auto&& f) { return steps::mempool(f); };
constexpr auto db_step = [](auto&& f) { return steps::db(f); };

// The game after the block, as `game::advance` gives it; its failure as Archive or State.
std::optional<game::Advance> advance(const state::WriteTxn& txn, const archive::Archive& archive,
                                     const state::State& state, const Header& header, const Body& body) {
  const auto deposits = body.game_deposits();
  std::vector<game::GameDeposit> game_deposits(deposits.begin(), deposits.end());
  try {
    return game::advance(txn, archive, state, header.prev_main_hash, header.prev_side_hash, game_deposits);
  } catch (const game::AdvanceError& e) {
    // Pass the wrapped error on as the cause, so callers see the chain-state error itself.
    try {
      if (const archive::Error* inner = e.archive_error()) throw *inner;
      throw *e.state_error();
    } catch (const archive::Error&) {
      rethrow_as(K::Archive);
    } catch (const state::Error&) {
      rethrow_as(K::State);
    }
  }
}

// The last mainchain block of a sequence table applied below `height`, with its height.
std::optional<state::EventBlock> applied_below(const state::WriteTxn& txn,
                                               const util::db::Database<uint32_t, state::EventBlock>& table,
                                               uint32_t height) {
  return db_step([&]() -> std::optional<state::EventBlock> {
    for (const auto& [seq, entry] : table.iter(txn, util::db::Direction::Backward)) {
      (void)seq;
      if (entry.height < height) return entry;
    }
    return std::nullopt;
  });
}

// The mainchain block up to which the two-way peg data of the blocks below the tip reached.
std::optional<MainBlockHash> peg_boundary(const state::WriteTxn& txn, const archive::Archive& archive,
                                          const state::State& state, uint32_t height) {
  const auto deposit = applied_below(txn, state.dbs().deposit_blocks, height);
  const auto withdrawal = applied_below(txn, state.dbs().withdrawal_bundle_event_blocks, height);
  if (deposit && withdrawal) {
    if (deposit->height != withdrawal->height)
      return deposit->height > withdrawal->height ? deposit->main_block_hash : withdrawal->main_block_hash;
    return archive_step([&] {
      if (archive.is_main_descendant(txn, withdrawal->main_block_hash, deposit->main_block_hash))
        return deposit->main_block_hash;
      if (!archive.is_main_descendant(txn, deposit->main_block_hash, withdrawal->main_block_hash))
        platform::fatal(
            "assertion failed: archive.is_main_descendant(rwtxn, deposit_block, withdrawal_event_block)?");
      return withdrawal->main_block_hash;
    });
  }
  if (deposit) return deposit->main_block_hash;
  if (withdrawal) return withdrawal->main_block_hash;
  return std::nullopt;
}

// The tip block's two-way peg data, rebuilt from the archive: the mainchain blocks with events
// from the header's previous mainchain block back to (not including) the boundary, oldest first.
TwoWayPegData rebuild_peg_data(const state::WriteTxn& txn, const archive::Archive& archive, const Header& header,
                               const std::optional<MainBlockHash>& boundary) {
  return archive_step([&] {
    std::vector<std::pair<MainBlockHash, types::proto::mainchain::BlockInfo>> newest_first;
    MainBlockHash current = header.prev_main_hash;
    while (!current.is_zero() && current != boundary) {
      const auto header_info = archive.get_main_header_info(txn, current);
      auto info = archive.get_main_block_info(txn, current);
      if (!info.events.empty()) newest_first.emplace_back(current, std::move(info));
      current = header_info.prev_block_hash;
    }
    TwoWayPegData data;
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) data.insert(it->first, std::move(it->second));
    return data;
  });
}

}  // namespace

void connect_tip_(state::WriteTxn& txn, const archive::Archive& archive, BatchKey key, const mempool::MemPool& mempool,
                  const state::State& state, const Header& header, const Body& body, const TwoWayPegData& peg_data) {
  const auto block_hash = header.hash();
  const bool deposits_active =
      archive_step([&] { return game::coin_deposits_active(txn, archive, header.prev_main_hash); });
  if (!deposits_active && body.has_game_deposit()) throw_state(state::Error::Kind::GameDepositsNotActive);

  const std::optional<game::Advance> advanced = advance(txn, archive, state, header, body);
  std::array<uint8_t, 32> expected_game_hash{};
  if (advanced) expected_game_hash = advanced->game_hash();
  if (expected_game_hash != header.game_hash) throw_state(state::Error::Kind::GameHashMismatch);

  const std::vector<state::Output> no_payouts;
  const auto& payouts = advanced ? advanced->payouts : no_payouts;
  auto prevalidated = state_step(
      [&] { return state.prevalidate_block_with_payouts(txn, key, header, body, payouts, deposits_active); });

  if (platform::log::enabled(platform::log::Level::Debug, kTarget)) {
    const auto height = state_step([&] { return state.try_get_height(txn); });
    const auto merkle_root =
        state_step([&] { return state.connect_prevalidated_block(txn, header, body, std::move(prevalidated)); });
    platform::log::debug(kTarget, "connected body",
                         {{"height", height ? fmt::format("Some({})", *height) : std::string("None")},
                          {"merkle_root", merkle_root.to_string()},
                          {"block_hash", block_hash.to_string()}});
  } else {
    state_step([&] { state.connect_prevalidated_block(txn, header, body, std::move(prevalidated)); });
  }
  // The peg data is the last change to the accumulator in this transaction: what it stored is
  // what the archive and the mempool need, without decoding the record again.
  auto accumulator = state_step([&] { return state.connect_two_way_peg_data(txn, peg_data); });
  if (advanced) state_step([&] { state.put_game(txn, advanced->game); });

  archive_step([&] {
    archive.put_header(txn, header);
    archive.put_body(txn, block_hash, body);
    archive.put_accumulator(txn, block_hash, accumulator);
  });
  mempool_step([&] {
    for (const auto& tx : body.transactions) mempool.remove(txn, tx.txid());
    mempool.regenerate_proofs(txn, accumulator);
  });
  // Only the archive and the mempool were written since the peg data stored this forest: the
  // next block connected in this transaction reads it without decoding the record.
  state.keep_stored_accumulator(txn, std::move(accumulator));
}

void disconnect_tip_(state::WriteTxn& txn, const archive::Archive& archive, const mempool::MemPool& mempool,
                     const state::State& state) {
  const auto tip = state_step([&] { return state.try_get_tip(txn); });
  if (!tip) throw_state(state::Error::Kind::NoTip);
  const Header header = archive_step([&] { return archive.get_header(txn, *tip); });
  const Body body = archive_step([&] { return archive.get_body(txn, *tip); });
  const auto height = state_step([&] { return state.try_get_height(txn); });
  if (!height) throw_state(state::Error::Kind::NoTip);

  const auto boundary = peg_boundary(txn, archive, state, *height);
  const TwoWayPegData peg_data = rebuild_peg_data(txn, archive, header, boundary);
  state_step([&] {
    state.disconnect_two_way_peg_data(txn, peg_data);
    state.disconnect_tip(txn, header, body);
  });

  // The parent's accumulator (the empty one below the first block) is what the chain state now
  // holds; the mempool's proofs are rebuilt from it as it is, not from the record decoded again.
  const auto parent = state_step([&] { return state.try_get_tip(txn); });
  halvern_types::Accumulator restored;
  if (parent) {
    restored = archive_step([&] { return archive.get_accumulator(txn, *parent); });
    db_step([&] { state.dbs().utreexo_accumulator.put(txn, util::db::UnitKey{}, restored); });
  } else {
    db_step([&] { state.dbs().utreexo_accumulator.del(txn, util::db::UnitKey{}); });
  }

  const auto transactions = body.authorized_transactions();
  for (auto it = transactions.rbegin(); it != transactions.rend(); ++it) {
    bool full = false;
    try {
      mempool.put(txn, *it);
    } catch (const mempool::Error& e) {
      // A full pool refuses before writing anything: the transaction is dropped, not the switch
      // (peers can fill the pool).
      if (e.kind() != mempool::Error::Kind::Full) rethrow_as(K::MemPool);
      full = true;
    }
    if (full)
      platform::log::debug(kTarget, "mempool full: dropping a transaction of a disconnected block",
                           {{"txid", it->transaction.txid().to_string()}});
  }
  mempool_step([&] { mempool.regenerate_proofs(txn, restored); });
}

}  // namespace halvern::node::net_task
