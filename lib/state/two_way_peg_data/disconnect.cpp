// Undoing a block's two-way peg data.
#include <ranges>
#include <utility>

#include "lib/state/two_way_peg_data/peg_walk.hpp"

namespace halvern::state::two_way_peg_data {

namespace {

using namespace detail;

// The two statuses a confirmation or failure can follow, as Connecting::settled_record demands;
// the undo handlers check that one of them lies beneath the entry they pop.
bool is_submitted(Status status) { return status == Status::Submitted || status == Status::SubmittedUnexpected; }

// Used for stored data that contradicts what connecting writes. Missing outputs or records are
// thrown as Error instead.
void require(bool holds, std::string_view what) {
  if (!holds) platform::fatal(std::string(what));
}

// Each bundle handler pops the latest status and reads the one beneath it, which tells which route
// connecting took and so whether outputs have to move back.
struct Disconnecting : PegWalk {
  using PegWalk::PegWalk;

  // No remaining history means that the popped entry was the record's first, so connecting created
  // the record and it is deleted instead of being stored empty.
  void store(const M6id& m6id, WithdrawalBundleInfo info, std::optional<RollBack<Status>> history) {
    if (history)
      db([&] { dbs().withdrawal_bundles.put(txn, m6id, BundleRecord{std::move(info), std::move(*history)}); });
    else
      db([&] { dbs().withdrawal_bundles.del(txn, m6id); });
  }

  // Moves a bundle's spent output back to `utxos` and re-adds its leaf.
  void unspend(const OutPoint& point, const Output& output) {
    const OutPointKey key(point);
    // A missing spent output throws before utxos and the diff are touched.
    if (!db([&] { return dbs().stxos.del(txn, key); })) throw Error::no_stxo(point);
    db([&] { dbs().utxos.put(txn, key, output); });
    diff.insert(node_hash(point, output));
  }

  void deposit(const Deposit& deposit) {
    // The outpoint must be built just as Connecting::deposit builds it, since it is both the key
    // in utxos and part of the leaf.
    const OutPoint point = halvern_types::transaction::outpoint::Deposit{deposit.outpoint};
    if (!db([&] { return dbs().utxos.del(txn, OutPointKey(point)); })) throw Error::no_utxo(point);
    diff.remove(node_hash(point, deposit.output));
  }

  void submitted(const M6id& m6id, std::optional<BundleRecord> record) {
    if (!record) {
      const auto pending = db([&] { return dbs().pending_withdrawal_bundle.try_get(txn, UnitKey{}); });
      if (pending == m6id) return;
      throw Error::unknown_withdrawal_bundle(m6id);
    }
    // The pop consumes the history and gives back the removed entry and, if older entries exist,
    // the rest of the history.
    auto [rest, popped] = std::move(record->second).pop();
    require(is_submitted(popped.value),
            "assertion failed: matches!(latest_bundle_status.value, WithdrawalBundleStatus::Submitted |\n"
            "    WithdrawalBundleStatus::SubmittedUnexpected)");
    require(popped.height == block_height, "undone submission of " + m6id.to_string() + " lies at another height");
    // A single entry belongs to a bundle first seen through its submission; no output moved then,
    // so dropping the record is the whole undo.
    if (!rest) return store(m6id, std::move(record->first), std::nullopt);
    const auto* known = std::get_if<Known>(&record->first);
    // Pending beneath the submission shows that it was the expected one, which spent the outputs
    // and emptied the slot; both are reversed. Above Failed or Dropped the submission was
    // unexpected and moved nothing.
    if (known && rest->latest().value == Status::Pending) {
      for (const auto& [point, output] : known->bundle.spend_utxos | std::views::reverse) unspend(point, output);
      // This may overwrite the id of a bundle collected later in the same block, which is why
      // disconnect reads that id before undoing any event.
      db([&] { dbs().pending_withdrawal_bundle.put(txn, UnitKey{}, m6id); });
    }
    store(m6id, std::move(record->first), std::move(rest));
  }

  void confirmed(const M6id& m6id, BundleRecord record) {
    auto [rest, popped] = std::move(record.second).pop();
    require(rest.has_value(), "Pop confirmed bundle status should be valid");
    require(is_submitted(rest->latest().value),
            "assertion failed: matches!(prev_bundle_status.latest().value, WithdrawalBundleStatus::Submitted\n"
            "    | WithdrawalBundleStatus::SubmittedUnexpected)");
    if (const auto* known = std::get_if<Known>(&record.first)) {
      // Only a confirmation after an unexpected submission spent the outputs itself. Above
      // Submitted they stay in stxos until the submission is undone.
      if (rest->latest().value == Status::SubmittedUnexpected)
        for (const auto& [point, output] : known->bundle.spend_utxos) unspend(point, output);
    } else if (auto* unknown_confirmed = std::get_if<UnknownConfirmed>(&record.first)) {
      for (const auto& [point, output] : unknown_confirmed->spend_utxos) unspend(point, output);
      // The loop above has to finish first: the assignment destroys the map that unknown_confirmed
      // points into. The record then reads as it did before the confirmation, a bare Unknown.
      record.first = Unknown{};
    }
    store(m6id, std::move(record.first), std::move(rest));
  }

  // The mirror of Connecting::failed: outputs go back to stxos, and the failure history loses an
  // entry, only when Submitted lies beneath. A failure above an unexpected submission moved no
  // output, so there the status alone is popped.
  void failed(const M6id& m6id, BundleRecord record) {
    auto [rest, popped] = std::move(record.second).pop();
    require(rest.has_value(), "Pop failed bundle status should be valid");
    require(is_submitted(rest->latest().value),
            "assertion failed: matches!(prev_bundle_status.latest().value, WithdrawalBundleStatus::Submitted\n"
            "    | WithdrawalBundleStatus::SubmittedUnexpected)");
    const auto* known = std::get_if<Known>(&record.first);
    if (known && rest->latest().value == Status::Submitted) {
      for (const auto& [point, output] : known->bundle.spend_utxos | std::views::reverse) {
        const OutPointKey key(point);
        db([&] { dbs().stxos.put(txn, key, SpentOutput{output, InPointWithdrawal{m6id}}); });
        if (!db([&] { return dbs().utxos.del(txn, key); })) throw Error::no_utxo(point);
        diff.remove(node_hash(point, output));
      }
      auto latest_failed = db([&] { return dbs().latest_failed_withdrawal_bundle.try_get(txn, UnitKey{}); });
      require(latest_failed.has_value(), "latest failed withdrawal bundle should exist");
      auto [failed_rest, failed_popped] = std::move(*latest_failed).pop();
      // The top failure must be this very one; popping another would shift the height from which
      // the collection delay is counted.
      require(failed_popped.value == m6id && failed_popped.height == block_height,
              "the latest failed withdrawal bundle is not " + m6id.to_string() + " at this height");
      // An older failure becomes the latest again. With none left the key is deleted, so that the
      // database matches its state before the first failure.
      if (failed_rest)
        db([&] { dbs().latest_failed_withdrawal_bundle.put(txn, UnitKey{}, *failed_rest); });
      else
        db([&] { dbs().latest_failed_withdrawal_bundle.del(txn, UnitKey{}); });
    }
    store(m6id, std::move(record.first), std::move(rest));
  }

  void bundle_event(const halvern_types::WithdrawalBundleEvent& event) {
    auto record = db([&] { return dbs().withdrawal_bundles.try_get(txn, event.m6id); });
    // Submissions branch off before the check below because their handler deals with a missing
    // record itself.
    if (event.status == WithdrawalBundleEventStatus::Submitted) return submitted(event.m6id, std::move(record));
    if (!record) throw Error::unknown_withdrawal_bundle(event.m6id);
    // Connecting skips a confirmation or failure that repeats the latest status and records
    // nothing for it; only the event that pushed the latest entry, at this height, undoes it.
    const Status applied =
        event.status == WithdrawalBundleEventStatus::Confirmed ? Status::Confirmed : Status::Failed;
    const auto& latest = record->second.latest();
    // Two confirmations at height 6 leave one entry, (Confirmed, 6). Walking backwards, the second
    // event pops it, and the first then finds Submitted and returns. A failure repeated at height
    // 7 finds (Failed, 6) and returns because the height differs, which keeps the earlier block's
    // entry.
    if (latest.value != applied || latest.height != block_height) return;
    if (applied == Status::Confirmed)
      confirmed(event.m6id, std::move(*record));
    else
      failed(event.m6id, std::move(*record));
  }

  // The last entry has to be the one connecting appended for this block. An empty table throws the
  // kind given by the caller, while an entry with another hash or height is fatal.
  template <class D>
  void pop_last(const D& table, const MainHash& block, Error::Kind missing) {
    const auto last = db([&] { return table.last(txn); });
    if (!last) throw Error(missing);
    require(last->second.main_block_hash == block && last->second.height == block_height,
            "the last sequence entry names another mainchain block or height");
    if (!db([&] { return table.del(txn, last->first); })) throw Error(missing);
  }

  // The pending bundle that connecting this block collected, if any: its latest status is
  // (Pending, this height).
  std::optional<M6id> collected_here() {
    const auto pending = db([&] { return dbs().pending_withdrawal_bundle.try_get(txn, UnitKey{}); });
    if (!pending) return std::nullopt;
    const auto record = db([&] { return dbs().withdrawal_bundles.try_get(txn, *pending); });
    if (!record) throw Error::pending_withdrawal_bundle_unknown(*pending);
    const auto& latest = record->second.latest();
    // A bundle pending since height 4 is still in the slot at height 5 but was not collected
    // there, so it must stay.
    if (latest.value != Status::Pending || latest.height != block_height) return std::nullopt;
    return pending;
  }

  void remove_collected(const M6id& m6id) {
    // If this block submitted P and then collected Q, undoing the submission has put P back into
    // the slot. Comparing with Q's id keeps P there while Q's record still loses its Pending
    // entry.
    if (db([&] { return dbs().pending_withdrawal_bundle.try_get(txn, UnitKey{}); }) == m6id)
      db([&] { dbs().pending_withdrawal_bundle.del(txn, UnitKey{}); });
    auto record = db([&] { return dbs().withdrawal_bundles.try_get(txn, m6id); });
    if (!record) throw Error::pending_withdrawal_bundle_unknown(m6id);
    auto [rest, popped] = std::move(record->second).pop();
    store(m6id, std::move(record->first), std::move(rest));
  }
};

}  // namespace

void disconnect(const State& state, WriteTxn& txn, const TwoWayPegData& data) {
  // The stored height must still be that of the block being undone, since the checks of status and
  // sequence entries compare against it; the peg data is therefore undone before the tip moves.
  const auto height = state.try_get_height(txn);
  if (!height) platform::fatal("Height should not be None");
  Disconnecting d(state, txn, *height);
  // Read before the events are undone: undoing a submission can make an older bundle pending.
  const std::optional<M6id> collected = d.collected_here();
  // The deletion is unconditional although connecting writes the entry only when there is
  // something in it; whether a key existed makes no difference.
  db([&] { state.dbs().block_index_events.del(txn, *height); });
  // Blocks, and the events within them, are undone last to first, so that each handler finds on
  // top of the history the entry its event pushed.
  for (const auto& [block, info] : data.entries() | std::views::reverse) {
    for (const BlockEvent& event : info.events | std::views::reverse) {
      if (const Deposit* deposit = event.deposit()) {
        if (deposit->game_account) continue;
        d.deposit(*deposit);
        // The first block met in reverse is the last one met when connecting, hence the one named
        // in the sequence entry; later finds must not replace it.
        if (!d.latest_deposit_block) d.latest_deposit_block = block;
      } else {
        d.bundle_event(*event.withdrawal_bundle());
        // Set for skipped repeats too, because connecting appended an entry for them as well.
        if (!d.latest_bundle_event_block) d.latest_bundle_event_block = block;
      }
    }
  }
  if (d.latest_bundle_event_block)
    d.pop_last(state.dbs().withdrawal_bundle_event_blocks, *d.latest_bundle_event_block,
               Error::Kind::NoWithdrawalBundleEventBlock);
  // This uses the id read at the start; by now the pending slot may name the older bundle whose
  // submission was undone.
  if (collected) d.remove_collected(*collected);
  if (d.latest_deposit_block)
    d.pop_last(state.dbs().deposit_blocks, *d.latest_deposit_block, Error::Kind::NoDepositBlock);
  d.store_accumulator();
  // The block disconnected next in this transaction reads it without decoding the record.
  state.keep_stored_accumulator(txn, std::move(d.accumulator));
}

}  // namespace halvern::state::two_way_peg_data
