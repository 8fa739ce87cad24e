// The two-way peg data of a sidechain block: the mainchain deposits and withdrawal-bundle events
// of the mainchain blocks it takes over, applied to the chain state after the block's body and
// undone before it. Both directions work inside the caller's write transaction, never commit,
// and after a failure leave partial writes that the caller abandons with the transaction.
//
// Withdrawal bundles move through a height-stamped status history: Pending (created here),
// Submitted or SubmittedUnexpected, then Confirmed or Failed. A Known bundle's outputs leave
// `utxos` for `stxos` when it is submitted (or, if submitted unexpectedly, confirmed) and come
// back when it fails. Every leaf change of one call is gathered in one accumulator diff and
// applied once, at the end.
#pragma once

#include <cstdint>
#include <optional>

#include "lib/state/state.hpp"
#include "lib/types/proto/mainchain/two_way_peg_data.hpp"

namespace halvern::state::two_way_peg_data {

using halvern::types::proto::mainchain::TwoWayPegData;

// Blocks to wait after a bundle failed before the next bundle is collected.
inline constexpr uint32_t kFailedBundleDelay = 4;

// Applies `data` (oldest mainchain block first) at the stored height: deposits become UTXOs,
// bundle events move statuses and outputs, the block's coin movements go to
// `block_index_events`, the last mainchain block with deposits (with bundle events) is appended
// to `deposit_blocks` (`withdrawal_bundle_event_blocks`), and a new pending bundle is collected
// when none is pending and no bundle failed in the last four blocks. NoTip, Db, Utreexo,
// NoUtxo, UnknownWithdrawalBundle, UnknownWithdrawalBundleConfirmed,
// UnknownWithdrawalBundleReconfirmed, UnexpectedWithdrawalBundleInsolvency,
// WithdrawalBundleEventMismatch, ConnectWithdrawalBundleSubmitted and the errors of
// `collect_withdrawal_bundle`. Returns the accumulator as stored, so that the caller can go on
// with it in the same transaction without reading it back.
Accumulator connect(const State& state, WriteTxn& txn, const TwoWayPegData& data);

// Undoes exactly what `connect` did with the same `data` at the tip height, including the
// bundle it collected; a bundle event that `connect` skipped as a repeat is undone as a no-op.
// Db, NoUtxo, NoStxo, UnknownWithdrawalBundle, PendingWithdrawalBundleUnknown,
// NoDepositBlock, NoWithdrawalBundleEventBlock, Utreexo; stored data that `connect` could not
// have written is a broken invariant (fatal).
void disconnect(const State& state, WriteTxn& txn, const TwoWayPegData& data);

// The next withdrawal bundle at `block_height`: the unspent withdrawal outputs summed per
// mainchain address, the addresses taken by descending (main fee, value, address) until the
// first one that would make the bundle too heavy. None without any withdrawal output. Writes
// nothing. Db, AmountOverflow (an address's sums or the bundle fee), WithdrawalBundle.
std::optional<WithdrawalBundle> collect_withdrawal_bundle(const State& state, const Txn& txn,
                                                          uint32_t block_height);

}  // namespace halvern::state::two_way_peg_data
