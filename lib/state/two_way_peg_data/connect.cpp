// Applying a block's two-way peg data.
#include <utility>

#include "lib/state/two_way_peg_data/peg_walk.hpp"
#include "platform/log/log.hpp"

namespace halvern::state::two_way_peg_data {

namespace {

using namespace detail;
using CWBS = error::ConnectWithdrawalBundleSubmitted;

constexpr std::string_view kLogTarget = "halvern::state::two_way_peg_data";

// The working values of one call, and the coin movements it records for the block.
struct Connecting : PegWalk {
  using PegWalk::PegWalk;

  // Gathered during the walk and written once by connect under the block height; only credited
  // deposits and the spends of an expected submission enter it.
  BlockIndexEvents events{};

  // Moves an unspent output of bundle `m6id` to `stxos` and removes its leaf; false when it
  // was not unspent.
  bool spend(const OutPoint& point, const Output& output, const M6id& m6id) {
    // The deletion comes first because its result tells whether the output was still unspent. On
    // false neither stxos nor the diff has been touched, and each caller picks its own error for
    // that.
    const OutPointKey key(point);
    if (!db([&] { return dbs().utxos.del(txn, key); })) return false;
    db([&] { dbs().stxos.put(txn, key, SpentOutput{output, InPointWithdrawal{m6id}}); });
    diff.remove(node_hash(point, output));
    return true;
  }

  // A true result from the history's push means that the entry was refused. The callers have
  // already checked which status the new one follows, so a refusal counts as a broken invariant
  // and goes to fatal instead of being thrown as the block's error.
  void push(BundleRecord& record, Status status, std::string_view invariant) {
    if (record.second.push(status, block_height)) platform::fatal(std::string(invariant));
  }

  // A game deposit returns before latest_deposit_block is set, so a block holding nothing else
  // adds no deposit_blocks entry. Disconnecting has to skip the same deposits, or it would look
  // for outputs and an entry that were not written.
  void deposit(const MainHash& block, const Deposit& deposit) {
    if (deposit.game_account) return;  // the game credits it; no output here
    const OutPoint point = halvern_types::transaction::outpoint::Deposit{deposit.outpoint};
    db([&] { dbs().utxos.put(txn, OutPointKey(point), deposit.output); });
    diff.insert(node_hash(point, deposit.output));
    events.deposits.emplace_back(point, deposit.output);
    // Later blocks overwrite earlier ones; since the entries run oldest first, the value left
    // after the walk is the last block with a credited deposit.
    latest_deposit_block = block;
  }

  // There are two routes. A submission of the bundle in the pending slot spends its outputs at
  // once and empties the slot. One of another bundle changes only the record, and the outputs of a
  // Known bundle then wait for its confirmation.
  void submitted(const MainHash& block, const M6id& m6id) {
    const auto pending = db([&] { return dbs().pending_withdrawal_bundle.try_get(txn, UnitKey{}); });
    // An empty optional differs from every id, so without a pending bundle the event takes the
    // second route.
    if (pending == m6id) {
      platform::log::debug(kLogTarget, "Pending withdrawal bundle submission confirmed",
                           {{"block_height", block_height}, {"m6id", m6id.to_string()}});
      auto record = db([&] { return dbs().withdrawal_bundles.try_get(txn, m6id); });
      const auto* known = record ? std::get_if<Known>(&record->first) : nullptr;
      // The outputs to spend are listed only in a Known record, so a pending id without one cannot
      // be processed.
      if (!known) throw CWBS::pending_withdrawal_bundle_unknown({m6id});
      for (const auto& [point, output] : known->bundle.spend_utxos) {
        if (!spend(point, output, m6id)) throw CWBS::no_utxo({point});
        events.bundle_spends.emplace_back(point, m6id);
      }
      if (record->second.latest().value != Status::Pending)
        platform::fatal("the submitted pending bundle " + m6id.to_string() + " is not pending");
      push(*record, Status::Submitted, "push submitted status should be valid");
      db([&] { dbs().withdrawal_bundles.put(txn, m6id, *record); });
      // Emptying the slot lets create_pending_bundle, which runs after the events, collect the
      // next bundle in this same block.
      db([&] { dbs().pending_withdrawal_bundle.del(txn, UnitKey{}); });
      return;
    }
    auto record = db([&] { return dbs().withdrawal_bundles.try_get(txn, m6id); });
    const std::vector<platform::log::Field> fields{{"event_block_hash", block.to_string()}, {"m6id", m6id.to_string()}};
    if (!record) {
      platform::log::warn(kLogTarget, "Unknown withdrawal bundle submitted", fields);
      // The new history starts with Submitted and has no Pending beneath it. Disconnecting pops
      // that single entry and, finding nothing left, deletes the record.
      db([&] { dbs().withdrawal_bundles.put(txn, m6id, BundleRecord{Unknown{}, {Status::Submitted, block_height}}); });
      return;
    }
    const auto [status, height] = record->second.latest();
    const bool known = std::holds_alternative<Known>(record->first);
    const bool unknown_confirmed = std::holds_alternative<UnknownConfirmed>(record->first);
    // Only a Known bundle that was dropped, or a failed one, gets past this switch. For example, a
    // bundle that failed at height 6 and is submitted at height 7 leaves through the Failed case
    // and becomes SubmittedUnexpected; a second submission in a row throws.
    switch (status) {
      case Status::Confirmed: throw CWBS::confirmed_resubmitted(block, m6id);
      case Status::Dropped:
        if (!known) throw CWBS::unknown_dropped(m6id, height);
        platform::log::warn(kLogTarget, "dropped bundle submitted", fields);
        break;
      case Status::Failed:
        if (unknown_confirmed) throw CWBS::unknown_confirmed_failed(m6id, height);
        platform::log::warn(kLogTarget, "failed bundle resubmitted", fields);
        break;
      case Status::Pending:
        if (known) throw CWBS::dropped_pending(m6id);
        throw CWBS::unknown_pending(m6id, height);
      case Status::Submitted:
      case Status::SubmittedUnexpected: throw CWBS::resubmitted(block, m6id, height);
    }
    // No output moves here. A failure has put a Known bundle's outputs back into utxos, where
    // block bodies can spend them until a confirmation arrives.
    push(*record, Status::SubmittedUnexpected, "push submitted unexpected status should be valid");
    db([&] { dbs().withdrawal_bundles.put(txn, m6id, *record); });
  }

  // The record of a bundle that a confirmation or failure names; an event that cannot follow
  // its latest status is the block's fault, not ours.
  std::optional<BundleRecord> settled_record(const M6id& m6id, WithdrawalBundleEventStatus event) {
    auto record = db([&] { return dbs().withdrawal_bundles.try_get(txn, m6id); });
    if (!record) throw Error::unknown_withdrawal_bundle(m6id);
    const auto& [status, height] = record->second.latest();
    // The status that this event itself would push; finding it already on top marks the event as a
    // repeat.
    const Status repeat = event == WithdrawalBundleEventStatus::Confirmed ? Status::Confirmed : Status::Failed;
    if (status == repeat) return std::nullopt;  // applied before: nothing changes
    // A confirmation or failure must sit directly on a submission. With a latest status of Pending
    // set at height 4, a Confirmed event throws, and the error carries that status and height.
    if (status != Status::Submitted && status != Status::SubmittedUnexpected)
      throw Error::withdrawal_bundle_event_mismatch(m6id, event, status, height);
    return record;
  }

  // What moves depends on how the bundle was submitted. Known and Submitted: the outputs left at
  // submission, so just the status changes. Known and SubmittedUnexpected: they leave now.
  // Unknown: all unspent outputs leave, at height 0 only. UnknownConfirmed: the block is refused.
  void confirmed(const MainHash& block, const M6id& m6id) {
    auto record = settled_record(m6id, WithdrawalBundleEventStatus::Confirmed);
    if (!record) return;
    const Status latest = record->second.latest().value;
    const std::vector<platform::log::Field> fields{{"event_block_hash", block.to_string()}, {"m6id", m6id.to_string()}};
    if (const auto* known = std::get_if<Known>(&record->first)) {
      if (latest == Status::SubmittedUnexpected) {
        platform::log::warn(kLogTarget, "Unexpected withdrawal bundle confirmed, marking bundle UTXOs as spent",
                            fields);
        // The outputs were open to other spenders since the unexpected submission, so one of them
        // may be gone; the first such output fails the block and is named in the error.
        for (const auto& [point, output] : known->bundle.spend_utxos)
          if (!spend(point, output, m6id)) throw Error::unexpected_withdrawal_bundle_insolvency(block, m6id, point);
      }
    } else if (std::holds_alternative<Unknown>(record->first)) {
      if (block_height != 0) throw Error::unknown_withdrawal_bundle_confirmed(block, m6id);
      platform::log::warn(kLogTarget, "Unknown withdrawal bundle confirmed, marking all UTXOs as spent", fields);
      // The map is read inside the transaction, so it includes deposits credited earlier in this
      // call. With two older outputs and one new deposit, three move.
      std::map<OutPoint, Output> all = state.get_utxos(txn);
      for (const auto& [point, output] : all) {
        db([&] { dbs().stxos.put(txn, OutPointKey(point), SpentOutput{output, InPointWithdrawal{m6id}}); });
        diff.remove(node_hash(point, output));
      }
      for (const auto& [point, output] : all) db([&] { dbs().utxos.del(txn, OutPointKey(point)); });
      // The record keeps the full map because nothing else says which outputs this confirmation
      // took; disconnecting restores them from here. The move has to follow both loops, which
      // still read the map.
      record->first = UnknownConfirmed{std::move(all)};
    } else {
      throw Error::unknown_withdrawal_bundle_reconfirmed(block, m6id);
    }
    push(*record, Status::Confirmed, "Push confirmed status should be valid");
    db([&] { dbs().withdrawal_bundles.put(txn, m6id, *record); });
  }

  // Outputs come back only if the bundle is Known and its latest status is Submitted. After an
  // unexpected submission they are still in utxos, so just the status changes and the failure does
  // not enter latest_failed_withdrawal_bundle, from which the collection delay is counted.
  void failed(const M6id& m6id) {
    platform::log::debug(kLogTarget, "Handling failed withdrawal bundle",
                         {{"block_height", block_height}, {"m6id", m6id.to_string()}});
    auto record = settled_record(m6id, WithdrawalBundleEventStatus::Failed);
    if (!record) return;
    const auto* known = std::get_if<Known>(&record->first);
    if (known && record->second.latest().value == Status::Submitted) {
      for (const auto& [point, output] : known->bundle.spend_utxos) {
        const OutPointKey key(point);
        db([&] { dbs().stxos.del(txn, key); });
        db([&] { dbs().utxos.put(txn, key, output); });
        diff.insert(node_hash(point, output));
      }
      // Failures form a history of their own, so that undoing one uncovers the failure before it.
      // The first failure creates the history; later ones are pushed on top.
      auto failed = db([&] { return dbs().latest_failed_withdrawal_bundle.try_get(txn, UnitKey{}); });
      if (!failed) {
        failed.emplace(m6id, block_height);
      } else if (failed->push(m6id, block_height)) {
        platform::fatal("Push latest failed m6id should be valid");
      }
      db([&] { dbs().latest_failed_withdrawal_bundle.put(txn, UnitKey{}, *failed); });
    }
    push(*record, Status::Failed, "Push failed status should be valid");
    db([&] { dbs().withdrawal_bundles.put(txn, m6id, *record); });
  }

  void event(const MainHash& block, const BlockEvent& event) {
    if (const Deposit* d = event.deposit()) return deposit(block, *d);
    const auto& bundle_event = *event.withdrawal_bundle();
    switch (bundle_event.status) {
      case WithdrawalBundleEventStatus::Submitted:
        // Only submissions have an error type of their own, so whatever they report is wrapped to
        // reach the caller as ConnectWithdrawalBundleSubmitted; other Error kinds pass through
        // unchanged.
        try {
          submitted(block, bundle_event.m6id);
        } catch (const CWBS& e) {
          error::rethrow_transparent(Error::transparent(Error::Kind::ConnectWithdrawalBundleSubmitted, e));
        } catch (const Error& e) {
          // Storage failures inside the submitted handler belong to its own Db variant.
          if (e.kind() != Error::Kind::Db) throw;
          // Two layers are needed: the storage error first becomes the Db variant of CWBS, which
          // is caught right here and wrapped in Error like any other submission failure.
          try {
            error::rethrow_transparent(CWBS::db(e));
          } catch (const CWBS& wrapped) {
            error::rethrow_transparent(Error::transparent(Error::Kind::ConnectWithdrawalBundleSubmitted, wrapped));
          }
        }
        break;
      case WithdrawalBundleEventStatus::Confirmed: confirmed(block, bundle_event.m6id); break;
      case WithdrawalBundleEventStatus::Failed: failed(bundle_event.m6id); break;
    }
    // Set even when the handler skipped a repeat, so the block still gets its sequence entry.
    // Disconnecting notes the block under the same condition.
    latest_bundle_event_block = block;
  }

  template <class D>
  void append(const D& table, const MainHash& block) {
    const auto last = db([&] { return table.last(txn); });
    // Keys count up from 0: an empty table gets 0, and one whose last key is 4 gets 5.
    // Disconnecting removes the last key, so the table works as a stack.
    const uint32_t next = last ? last->first + 1 : 0;
    db([&] { table.put(txn, next, EventBlock{block, block_height}); });
  }

  void create_pending_bundle() {
    const auto failed = state.get_latest_failed_withdrawal_bundle(txn);
    // No recorded failure counts as one at height 0, so nothing is collected below height 4. After
    // a failure at 100, height 103 gives 3 and returns, while 104 gives 4 and goes on.
    const uint32_t failed_height = failed ? failed->first : 0;
    if (block_height - failed_height < kFailedBundleDelay) return;
    if (db([&] { return dbs().pending_withdrawal_bundle.contains(txn, UnitKey{}); })) return;
    auto bundle = collect_withdrawal_bundle(state, txn, block_height);
    if (!bundle) return;
    // The id is taken before the bundle is moved into its record below.
    const M6id m6id = bundle->compute_m6id();
    db([&] { dbs().pending_withdrawal_bundle.put(txn, UnitKey{}, m6id); });
    auto record = db([&] { return dbs().withdrawal_bundles.try_get(txn, m6id); });
    RollBack<Status> history(Status::Pending, block_height);
    if (record) {
      // An id that already has a record keeps its history and gets Pending on top, so that undoing
      // this block can pop that one entry and leave the older ones.
      history = std::move(record->second);
      if (history.push(Status::Pending, block_height)) platform::fatal("push pending status should be valid");
    }
    db([&] { dbs().withdrawal_bundles.put(txn, m6id, BundleRecord{Known{std::move(*bundle)}, std::move(history)}); });
    platform::log::trace(kLogTarget, "Stored pending withdrawal bundle",
                         {{"block_height", block_height}, {"m6id", m6id.to_string()}});
  }
};

}  // namespace

Accumulator connect(const State& state, WriteTxn& txn, const TwoWayPegData& data) {
  const auto height = state.try_get_height(txn);
  if (!height) throw Error(Error::Kind::NoTip);
  platform::log::trace(kLogTarget, "Connecting 2WPD...", {{"block_height", *height}});
  Connecting c(state, txn, *height);
  // The order of the events matters: a submission, its failure and a resubmission may share a
  // block, and each handler decides by the status the one before it left.
  for (const auto& [block, info] : data.entries())
    for (const BlockEvent& event : info.events) c.event(block, event);
  if (!c.events.deposits.empty() || !c.events.bundle_spends.empty())
    db([&] { state.dbs().block_index_events.put(txn, *height, c.events); });
  if (c.latest_deposit_block) c.append(state.dbs().deposit_blocks, *c.latest_deposit_block);
  if (c.latest_bundle_event_block)
    c.append(state.dbs().withdrawal_bundle_event_blocks, *c.latest_bundle_event_block);
  // This follows the events because a submission may just have emptied the pending slot and moved
  // outputs out of utxos, and a failure may just have started the delay.
  c.create_pending_bundle();
  c.store_accumulator();
  // A member of a local object is not moved implicitly on return, so without std::move the
  // accumulator would be copied.
  return std::move(c.accumulator);
}

}  // namespace halvern::state::two_way_peg_data
