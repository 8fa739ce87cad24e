/*
 * Opens the chain-state tables and reads and writes them inside a transaction the caller owns;
 * only opening begins and commits one of its own. The accumulator takes a special path: a finished
 * forest is parked in the shared `spare_` slot, and the next read takes it out, either returning
 * it as it is or decoding the stored record into its memory. For the first case
 * `keep_stored_accumulator` has to follow `store_accumulator` in the same transaction. Game
 * snapshots are keyed by the stored tip height, so writing or deleting one depends on when that
 * height changes. Undoing blocks and applying or undoing peg data is handed to free functions that
 * receive this handle.
 */
#include "lib/state/state.hpp"

#include "lib/state/block.hpp"
#include "lib/state/two_way_peg_data/two_way_peg_data.hpp"
#include "lib/types/version.hpp"
#include "lib/util/db/txn.hpp"
#include "lib/util/db/version.hpp"
#include "types/error.hpp"

namespace halvern::state {

using error::db;

namespace {

// Storage and environment failures while opening, as Db transparent over them.
Error opening_failure(const platform::Error& e) { return Error::transparent(Error::Kind::Db, e); }

// Runs `f`, an opening step.
template <class F>
decltype(auto) opening(F&& f) {
  return platform::converted<util::db::Error, platform::lmdb::Error>(std::forward<F>(f), opening_failure);
}

// Compares before adding, so the unsigned sum cannot wrap. With a = UINT64_MAX - 1 the room left
// is 1: b = 1 gives UINT64_MAX, b = 2 throws.
uint64_t checked_add(uint64_t a, uint64_t b) {
  if (b > UINT64_MAX - a) throw Error::transparent(Error::Kind::AmountOverflow, halvern_types::error::AmountOverflow());
  return a + b;
}

bool is_deposit(const OutPoint& outpoint) {
  return std::holds_alternative<halvern_types::transaction::outpoint::Deposit>(outpoint);
}

}  // namespace

State State::open(const platform::lmdb::Env& env) {
  platform::lmdb::WriteTxn txn = util::db::begin_write(env, opening_failure);
  // The `type_identity` argument carries the table type, taken by `decltype` from the `Dbs` member
  // being filled, so a table is opened with the key, value and codecs its handle declares.
  auto create = [&]<class D>(std::type_identity<D>, std::string_view name, unsigned flags = 0) {
    return opening([&] { return D::create(txn, name, flags); });
  };
  // Makes LMDB compare keys as integers instead of byte by byte. Bytewise, little-endian 256 (00
  // 01 00 00) would sort before 1 (01 00 00 00), and the `last` lookups on the two sequence tables
  // would return the wrong entry.
  constexpr unsigned kNumeric = platform::lmdb::db_flags::kIntegerKey;
  // A braced list runs its initialisers in order: this is the creation order.
  Dbs dbs{
      .tip = create(std::type_identity<decltype(Dbs::tip)>{}, "tip"),
      .height = create(std::type_identity<decltype(Dbs::height)>{}, "height"),
      .utxos = create(std::type_identity<decltype(Dbs::utxos)>{}, "utxos"),
      .stxos = create(std::type_identity<decltype(Dbs::stxos)>{}, "stxos"),
      .pending_withdrawal_bundle =
          create(std::type_identity<decltype(Dbs::pending_withdrawal_bundle)>{}, "pending_withdrawal_bundle"),
      .latest_failed_withdrawal_bundle = create(std::type_identity<decltype(Dbs::latest_failed_withdrawal_bundle)>{},
                                                "latest_failed_withdrawal_bundle"),
      .withdrawal_bundles = create(std::type_identity<decltype(Dbs::withdrawal_bundles)>{}, "withdrawal_bundles"),
      .block_index_events = create(std::type_identity<decltype(Dbs::block_index_events)>{}, "block_index_events"),
      .deposit_blocks = create(std::type_identity<decltype(Dbs::deposit_blocks)>{}, "deposit_blocks", kNumeric),
      .withdrawal_bundle_event_blocks = create(std::type_identity<decltype(Dbs::withdrawal_bundle_event_blocks)>{},
                                               "withdrawal_bundle_event_blocks", kNumeric),
      .utreexo_accumulator = create(std::type_identity<decltype(Dbs::utreexo_accumulator)>{}, "utreexo_accumulator"),
      .game_snapshots = create(std::type_identity<decltype(Dbs::game_snapshots)>{}, "game_snapshots"),
      .state_version = create(std::type_identity<decltype(Dbs::state_version)>{}, "state_version"),
  };
  try {
    // Runs before the commit, so a refused version also discards the tables created above.
    db([&] { util::db::check_version(dbs.state_version, txn, types::VERSION, kMinimumVersion); });
  } catch (const util::db::IncompatibleVersion& e) {
    throw Error::incompatible_version(
        halvern_types::Version{e.major_version(), e.minor_version(), e.patch_version()}, e.db_path());
  }
  util::db::commit(txn, opening_failure);
  auto watcher = std::make_shared<Watcher>();
  // The callback holds a raw pointer to the sender. It stays valid when the State is copied or
  // moved because the Watcher sits on the heap, and the Watcher also owns the registration that
  // calls it.
  watcher->registration = dbs.tip.watch([sender = &watcher->sender] { sender->notify(); });
  return State(std::move(dbs), std::move(watcher));
}

std::optional<BlockHash> State::try_get_tip(const Txn& txn) const {
  return db([&] { return dbs_.tip.try_get(txn, UnitKey{}); });
}

std::optional<uint32_t> State::try_get_height(const Txn& txn) const {
  return db([&] { return dbs_.height.try_get(txn, UnitKey{}); });
}

Accumulator State::get_accumulator(const Txn& txn) const {
  return db([&] { return dbs_.utreexo_accumulator.try_get(txn, UnitKey{}); }).value_or(Accumulator{});
}

Accumulator State::read_accumulator(const Txn& txn) const { return read_accumulator_later(txn)(); }

std::function<Accumulator()> State::read_accumulator_later(const Txn& txn) const {
  {
    std::lock_guard lock(spare_->mutex);
    // Write marks are never shown by two transactions: an equal mark means this transaction
    // stored the kept forest and has not written the record since.
    if (spare_->accumulator && spare_->stored_mark != 0 &&
        spare_->stored_mark == txn.write_mark(dbs_.utreexo_accumulator.raw())) {
      // `std::function` needs a copyable callable, so the forest sits behind a shared pointer and
      // copying the callable does not copy it. The call moves the forest out, so it is meant to be
      // made once.
      auto kept = std::make_shared<Accumulator>(std::move(*spare_->accumulator));
      // A moved-from optional still reports a value; without the reset a later read would take the
      // hollow forest for a spare.
      spare_->accumulator.reset();
      spare_->stored_mark = 0;
      return [kept] { return std::move(*kept); };
    }
  }
  auto found = db([&] { return dbs_.utreexo_accumulator.try_find(txn, UnitKey{}); });
  if (!found) return [] { return Accumulator{}; };
  // Captures the slot by shared pointer and not `this`, so the call may run on another thread
  // after this State handle is gone.
  return [spare = spare_, found = std::move(*found)] {
    std::optional<Accumulator> out;
    {
      std::lock_guard lock(spare->mutex);
      // Swapping with an empty optional takes the forest out under the lock, so two decoders
      // cannot share its memory, and the slow decoding runs unlocked. A read in another
      // transaction may take a kept forest this way; the one that stored it then decodes its
      // record again, with the same result.
      out.swap(spare->accumulator);
      spare->stored_mark = 0;
    }
    if (!out) out.emplace();
    // If this throws, the spare memory is freed with `out` and does not return to the slot, so a
    // half-decoded forest is not reused.
    db([&] { found.decode_into(*out); });
    return std::move(*out);
  };
}

void State::recycle_accumulator(Accumulator&& used) const {
  std::lock_guard lock(spare_->mutex);
  spare_->accumulator.emplace(std::move(used));
  // Mark 0 says that only the memory is of use: the forest may have been altered since it was
  // read.
  spare_->stored_mark = 0;
}

void State::store_accumulator(WriteTxn& txn, const Accumulator& accumulator) const {
  db([&] {
    // The room is reserved before encoding, so `storage_size` must agree with what `write_storage`
    // produces for the same accumulator.
    dbs_.utreexo_accumulator.put_in_place(txn, UnitKey{}, halvern_types::storage_size(accumulator),
                                          [&](std::span<uint8_t> room) { halvern_types::write_storage(room, accumulator); });
  });
}

void State::keep_stored_accumulator(const Txn& txn, Accumulator&& stored) const {
  // Taken after the store, since a later write to this database changes the mark. Called before
  // the store, it would stand for the old record.
  const uint64_t mark = txn.write_mark(dbs_.utreexo_accumulator.raw());
  std::lock_guard lock(spare_->mutex);
  spare_->accumulator.emplace(std::move(stored));
  spare_->stored_mark = mark;
}

std::map<OutPoint, Output> State::get_utxos(const Txn& txn) const {
  std::map<OutPoint, Output> out;
  db([&] {
    for (const auto& [key, output] : dbs_.utxos.iter(txn)) out.emplace(key.to_outpoint(), output);
  });
  return out;
}

std::map<OutPoint, Output> State::get_utxos_by_addresses(const Txn& txn, const std::set<Address>& addresses) const {
  std::map<OutPoint, Output> out;
  db([&] {
    // There is no index by address: the whole table is walked however few addresses are asked for.
    for (const auto& [key, output] : dbs_.utxos.iter(txn))
      if (addresses.contains(output.address)) out.emplace(key.to_outpoint(), output);
  });
  return out;
}

std::map<OutPoint, SpentOutput> State::get_stxos_by_addresses(const Txn& txn,
                                                              const std::set<Address>& addresses) const {
  std::map<OutPoint, SpentOutput> out;
  db([&] {
    for (const auto& [key, spent] : dbs_.stxos.iter(txn))
      if (addresses.contains(spent.output.address)) out.emplace(key.to_outpoint(), spent);
  });
  return out;
}

BlockIndexEvents State::get_block_index_events(const Txn& txn, uint32_t height) const {
  return db([&] { return dbs_.block_index_events.try_get(txn, height); }).value_or(BlockIndexEvents{});
}

std::optional<error::MainBlockHash> State::get_last_deposit_block_hash(const Txn& txn) const {
  auto last = db([&] { return dbs_.deposit_blocks.last(txn); });
  if (!last) return std::nullopt;
  return last->second.main_block_hash;
}

std::optional<error::MainBlockHash> State::get_last_withdrawal_bundle_event_block_hash(const Txn& txn) const {
  auto last = db([&] { return dbs_.withdrawal_bundle_event_blocks.last(txn); });
  if (!last) return std::nullopt;
  return last->second.main_block_hash;
}

std::optional<std::pair<WithdrawalBundleInfo, WithdrawalBundleStatus>> State::try_get_withdrawal_bundle(
    const Txn& txn, const M6id& m6id) const {
  auto record = db([&] { return dbs_.withdrawal_bundles.try_get(txn, m6id); });
  if (!record) return std::nullopt;
  return std::pair(std::move(record->first), record->second.latest().value);
}

std::optional<std::pair<WithdrawalBundle, uint32_t>> State::try_get_pending_withdrawal_bundle(const Txn& txn) const {
  auto m6id = db([&] { return dbs_.pending_withdrawal_bundle.try_get(txn, UnitKey{}); });
  if (!m6id) return std::nullopt;
  auto [info, history] = db([&] { return dbs_.withdrawal_bundles.get(txn, *m6id); });
  auto* known = std::get_if<halvern_types::state::Known>(&info);
  if (!known) throw Error::pending_withdrawal_bundle_unknown(*m6id);
  return std::pair(std::move(known->bundle), history.latest().height);
}

std::optional<std::pair<uint32_t, M6id>> State::get_latest_failed_withdrawal_bundle(const Txn& txn) const {
  auto ids = db([&] { return dbs_.latest_failed_withdrawal_bundle.try_get(txn, UnitKey{}); });
  if (!ids) return std::nullopt;
  // The table keeps a history of ids, so that disconnecting a block can bring back the previously
  // failed bundle; only the newest counts here.
  const M6id m6id = ids->latest().value;
  auto record = db([&] { return dbs_.withdrawal_bundles.try_get(txn, m6id); });
  if (!record)
    platform::fatal("Inconsistent DBs: latest failed m6id " + m6id.to_string() + " should exist in withdrawal_bundles");
  // Failed need not be the latest status. For Pending at 5, Failed at 9 and Submitted at 12, the
  // walk passes 12 and returns 9.
  for (const auto& status : record->second.newest_first())
    if (status.value == WithdrawalBundleStatus::Failed) return std::pair(status.height, m6id);
  platform::fatal("missing failure status for " + m6id.to_string());
}

uint64_t State::sidechain_wealth(const Txn& txn) const {
  uint64_t deposits = 0, withdrawn = 0;
  db([&] {
    // Only deposits bring value in, so other unspent outputs are skipped. A deposit that was spent
    // is still counted, from the spent table below.
    for (const auto& [key, output] : dbs_.utxos.iter(txn))
      if (is_deposit(key.to_outpoint())) deposits = checked_add(deposits, halvern_types::transaction::get_value(output));
    for (const auto& [key, spent] : dbs_.stxos.iter(txn)) {
      const uint64_t value = halvern_types::transaction::get_value(spent.output);
      if (is_deposit(key.to_outpoint())) deposits = checked_add(deposits, value);
      // Tested apart from the deposit check because one output can be both: a deposit of 50 paid
      // out by a bundle adds 50 to each sum and cancels out. With another deposit of 100 still
      // unspent, the result is 150 - 50 = 100.
      if (std::holds_alternative<halvern_types::transaction::InPointWithdrawal>(spent.inpoint))
        withdrawn = checked_add(withdrawn, value);
    }
  });
  if (withdrawn > deposits)
    throw Error::transparent(Error::Kind::AmountOverflow, halvern_types::error::AmountOverflow());
  return deposits - withdrawn;
}

std::optional<Game> State::try_get_game(const Txn& txn) const {
  auto height = try_get_height(txn);
  if (!height) return std::nullopt;
  return try_get_game_at(txn, *height);
}

std::optional<Game> State::try_get_game_at(const Txn& txn, uint32_t height) const {
  return db([&] { return dbs_.game_snapshots.try_get(txn, height); });
}

void State::put_game(WriteTxn& txn, const Game& game) const {
  // The key is the height stored at this moment, so the block's own height must already be
  // written; earlier, the snapshot would land under its parent's.
  auto height = try_get_height(txn);
  if (!height) throw Error(Error::Kind::NoTip);
  db([&] { dbs_.game_snapshots.put(txn, *height, game); });
}

void State::disconnect_tip(WriteTxn& txn, const Header& header, const Body& body) const {
  // Comes first because the key is the tip height, which undoing the block changes. Snapshots
  // carry no block hash, so one left behind could be read as the game of another block connected
  // later at the same height.
  if (auto height = try_get_height(txn)) db([&] { dbs_.game_snapshots.del(txn, *height); });
  block::disconnect_tip(*this, txn, header, body);
}

Accumulator State::connect_two_way_peg_data(WriteTxn& txn,
                                            const types::proto::mainchain::TwoWayPegData& data) const {
  return two_way_peg_data::connect(*this, txn, data);
}

void State::disconnect_two_way_peg_data(WriteTxn& txn, const types::proto::mainchain::TwoWayPegData& data) const {
  two_way_peg_data::disconnect(*this, txn, data);
}

}  // namespace halvern::state
