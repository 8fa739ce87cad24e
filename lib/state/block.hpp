// Judging, connecting and disconnecting blocks against the chain state.
//
// The checks (`prevalidate`, `validate`) read and never write; each rule ends the check at its
// first failure with one chain-state error. `prevalidate` hands everything the connection needs
// to `connect_prevalidated`, which recomputes nothing. The connection and disconnection steps
// touch `tip`, `height`, `utxos`, `stxos` and `utreexo_accumulator` only; after a failure some
// writes may stand in the caller's transaction, which the caller then abandons.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lib/state/state.hpp"
#include "types/accumulator.hpp"

namespace halvern::state::block {

// What connecting a block needs, as its checks found it.
struct PrevalidatedBlock {
  // One per body transaction in body order, with the outputs its inputs spend.
  std::vector<FilledTransaction> filled_transactions;
  // The body transactions' txids, in body order.
  std::vector<halvern_types::hashes::Txid> txids;
  MerkleRoot computed_merkle_root;
  uint64_t total_fees = 0;
  uint64_t coinbase_value = 0;
  // Stored height + 1, or 0 on an empty chain state.
  uint32_t next_height = 0;
  // The coinbase insertions, then per transaction its input removals and output insertions.
  halvern_types::AccumulatorDiff accumulator_diff;
  // The accumulator with the block applied, as the roots check computed it, and the write marks
  // (platform::lmdb::Txn::write_mark) of `utreexo_accumulator` and `utxos` in the checking
  // transaction. Within that transaction, while a database's mark stands, what was read from it
  // still holds: the connection then stores this forest instead of decoding and updating the
  // stored one again, and spends the outputs found without reading them again.
  struct Checked {
    halvern_types::Accumulator accumulator;
    uint64_t accumulator_mark = 0;
    uint64_t utxos_mark = 0;
  };
  std::optional<Checked> checked;
};

// The number of authorizations a body at `height` may hold: floor(1.04^e × 42800) for the
// epoch e = height / 4320 up to height 518399, 4750800 from 518400 on.
uint64_t sigops_limit(uint32_t height);
// The canonical size in bytes a body at `height` may have: floor(1.04^e × 8388608) up to
// height 518399, 931135488 from 518400 on.
uint64_t body_size_limit(uint32_t height);

// The block checks in their fixed order (previous block, coinbase game deposits, inactive game
// deposits, limits, inputs with proofs and transaction checks, merkle root, double spends,
// coinbase, payouts, fees, keys, signatures, roots). `payouts` must end the coinbase; game
// deposits in transactions are refused unless `game_deposits_active`. The signature batch and
// the forest's decoding run on the data-parallel pool beside the other checks (so `txn` must
// write nothing meanwhile); the failure raised is still the first in that order.
PrevalidatedBlock prevalidate(const State& state, const Txn& txn, BatchKey key, const Header& header,
                              const Body& body, std::span<const Output> payouts, bool game_deposits_active);

// The self-contained check without payouts that refuses every game deposit: (total fees,
// computed merkle root).
std::pair<uint64_t, MerkleRoot> validate(const State& state, const Txn& txn, BatchKey key, const Header& header,
                                         const Body& body);

// Applies a block `prevalidate` has accepted. The checked forest and spent outputs are used only
// while their databases are unchanged in the checking transaction; otherwise they are read
// afresh, so a prevalidation from another transaction, or one followed by other writes, still
// connects against what is stored. Returns the merkle root.
// InvalidHeader (parent not the tip), InvalidBody (root of another block), NoUtxo, Utreexo, Db.
MerkleRoot connect_prevalidated(const State& state, WriteTxn& txn, const Header& header, const Body& body,
                                PrevalidatedBlock prevalidated);

// Applies a block in one pass, checking only its parent, its game deposits and its merkle root:
// no proofs, keys, signatures, values, fees, limits, payouts or header roots. For blocks the
// node made or checked itself only, never for blocks from peers or miners.
MerkleRoot connect(const State& state, WriteTxn& txn, const Header& header, const Body& body);

// Undoes the tip block exactly: its outputs leave `utxos`, the outputs it spent move back from
// `stxos`, the tip and height go back to the parent (or are deleted for a first block) and the
// accumulator change is reversed. NoTip, InvalidHeader (not the tip), NoUtxo, NoStxo, Utreexo, Db.
void disconnect_tip(const State& state, WriteTxn& txn, const Header& header, const Body& body);

}  // namespace halvern::state::block
