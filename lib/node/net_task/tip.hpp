// Moving the chain state by one block inside the caller's write transaction, keeping the game
// snapshots, the archive's copy of each connected block and its accumulator, and the mempool in
// line with the tip. Every change of the tip goes through these two functions.
//
// Neither commits nor aborts. On an error the transaction may hold part of the step, so the
// caller must abandon it. Failures throw error::net_task::Error: archive failures as Archive,
// chain-state and game-rule failures as State, direct storage failures as Db, mempool failures
// as MemPool. A broken invariant of the stored data throws platform::Fatal.
#pragma once

#include "lib/archive/archive.hpp"
#include "lib/mempool/mempool.hpp"
#include "lib/node/error/net_task.hpp"
#include "lib/state/state.hpp"
#include "lib/types/proto/mainchain/two_way_peg_data.hpp"

namespace halvern::node::net_task {

using halvern_types::block::Header;
using halvern_types::block::body::Body;
using types::proto::mainchain::TwoWayPegData;
using BatchKey = state::BatchKey;

// Puts a block on the current tip: the game step (coin-deposit activation, game deposits, the
// advanced game's hash against the header's), the block checks under `key`, the block itself,
// its two-way peg data (`peg_data`: the mainchain blocks it takes over, oldest first), the game
// snapshot, header, body and accumulator into the archive; then its transactions leave the
// mempool and the rest get proofs against the new accumulator.
void connect_tip_(state::WriteTxn& txn, const archive::Archive& archive, BatchKey key, const mempool::MemPool& mempool,
                  const state::State& state, const Header& header, const Body& body, const TwoWayPegData& peg_data);

// Takes the tip block off: undoes its two-way peg data (rebuilt from the archive), the block and
// its game snapshot, restores the parent's accumulator from the archive (none for an emptied
// chain), returns its transactions to the mempool (last first; one a full pool refuses is
// dropped) and refreshes every pooled proof. State (NoTip) without a tip.
void disconnect_tip_(state::WriteTxn& txn, const archive::Archive& archive, const mempool::MemPool& mempool,
                     const state::State& state);

}  // namespace halvern::node::net_task
