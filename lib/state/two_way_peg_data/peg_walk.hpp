// What applying and undoing a block's two-way peg data share: the names both use and the working
// values of one call. Included only by the two directions' sources.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "lib/state/two_way_peg_data/two_way_peg_data.hpp"
#include "types/error/utreexo.hpp"

namespace halvern::state::two_way_peg_data::detail {

using error::db;
using halvern::types::proto::mainchain::BlockEvent;
using halvern::types::proto::mainchain::Deposit;
using halvern_types::AccumulatorDiff;
using halvern_types::WithdrawalBundleEventStatus;
using halvern_types::state::Known;
using halvern_types::state::Unknown;
using halvern_types::state::UnknownConfirmed;
using halvern_types::transaction::InPointWithdrawal;
using halvern_types::transaction::output::node_hash;
using MainHash = error::MainBlockHash;
using Status = WithdrawalBundleStatus;
using UnitKey = State::UnitKey;

// The working values of one call: the accumulator as the call found it, the leaf changes
// gathered on the way, and the last mainchain blocks with deposits and with bundle events.
struct PegWalk {
  // Reads the stored accumulator (Db).
  PegWalk(const State& state, WriteTxn& txn, uint32_t block_height)
      : state(state),
        txn(txn),
        block_height(block_height),
        accumulator(state.read_accumulator(txn)) {}

  const State& state;
  WriteTxn& txn;
  uint32_t block_height;
  Accumulator accumulator;
  AccumulatorDiff diff;
  std::optional<MainHash> latest_deposit_block;
  std::optional<MainHash> latest_bundle_event_block;

  const State::Dbs& dbs() const { return state.dbs(); }

  // Applies the gathered leaf changes at once and stores the accumulator. Utreexo, Db.
  void store_accumulator() {
    try {
      accumulator.apply_diff(std::move(diff));
    } catch (const halvern_types::error::Utreexo& e) {
      error::rethrow_transparent(Error::transparent(Error::Kind::Utreexo, e));
    }
    state.store_accumulator(txn, accumulator);
  }
};

}  // namespace halvern::state::two_way_peg_data::detail
