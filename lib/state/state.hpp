// The chain state of the active sidechain: thirteen named databases of the node's LMDB
// environment holding the tip and its height, the unspent and spent outputs, the Utreexo
// accumulator, the withdrawal bundles with their status histories, the two-way peg events per
// height, the two sequence tables of mainchain blocks whose peg data was applied, one game
// snapshot per height, and the version record.
//
// `State` is a cheap handle: copies share the databases and the change stream. It keeps no
// lock and no cache. Every operation takes the caller's transaction (a read transaction for
// readers, a write transaction for writers) and never commits or ends it; a writer that fails
// may leave writes in the transaction, which the caller then abandons. Failures throw
// `error::Error`; a broken invariant of the stored data throws platform::Fatal.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "lib/state/error.hpp"
#include "lib/state/rollback.hpp"
#include "lib/util/db/database.hpp"
#include "platform/async/channel.hpp"
#include "platform/lmdb/lmdb.hpp"
#include "quorvel-core/game/game.hpp"
#include "types/accumulator.hpp"
#include "types/block.hpp"
#include "types/block_index.hpp"
#include "types/state.hpp"
#include "types/transaction.hpp"
#include "types/util/mainchain_hash.hpp"
#include "types/version.hpp"
#include "types/withdrawal_bundle_status.hpp"

namespace halvern::types::proto::mainchain {
class TwoWayPegData;
}  // namespace halvern::types::proto::mainchain

namespace halvern::state {

namespace block {
struct PrevalidatedBlock;
}  // namespace block

using halvern_types::Accumulator;
using halvern_types::BlockIndexEvents;
using halvern_types::WithdrawalBundle;
using halvern_types::WithdrawalBundleStatus;
using halvern_types::address::Address;
using halvern_types::block::Header;
using halvern_types::block::body::Body;
using halvern_types::hashes::BlockHash;
using halvern_types::hashes::M6id;
using halvern_types::hashes::MerkleRoot;
using halvern_types::state::WithdrawalBundleInfo;
using halvern_types::transaction::Authorized;
using halvern_types::transaction::FilledTransaction;
using halvern_types::transaction::Output;
using halvern_types::transaction::SpentOutput;
using halvern_types::transaction::Transaction;
using halvern_types::transaction::outpoint::OutPoint;
using halvern_types::transaction::outpoint::OutPointKey;
using quorvel_core::game::Game;
using Txn = platform::lmdb::Txn;
using WriteTxn = platform::lmdb::WriteTxn;
using BatchKey = std::span<const uint8_t, 32>;

// The stored versions the chain state opens: 0.18.0 and later (any major number other than 0).
inline constexpr halvern_types::Version kMinimumVersion{0, 18, 0};

// An entry of the two sequence tables: the last mainchain block whose peg data of a kind was
// applied by a connected sidechain block, and that block's height. Storage: the mainchain hash
// as a byte string (u64 length 32, internal order), then the height as u32.
struct EventBlock {
  error::MainBlockHash main_block_hash;
  uint32_t height = 0;

  static constexpr std::string_view kName = "EventBlock";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("main_block_hash", self.main_block_hash, halvern_types::util::MainchainHash{});
    v("height", self.height);
  }
  friend bool operator==(const EventBlock&, const EventBlock&) = default;
};

// A bundle's record: what is known of it, and its status history.
using BundleRecord = std::pair<WithdrawalBundleInfo, RollBack<WithdrawalBundleStatus>>;

namespace codec {
// Outpoint-keyed databases: the 37-byte key (decoding fails for any other length).
struct OutPointKeyCodec {
  static const OutPointKey::Bytes& encode(const OutPointKey& key) { return key.bytes(); }
  static OutPointKey decode(platform::codec::ByteView bytes) { return OutPointKey::decode(bytes); }
};
}  // namespace codec

class State {
 public:
  template <class K, class V, class KC = util::db::DefaultCodec<K>, class VC = util::db::DefaultCodec<V>>
  using Db = util::db::Database<K, V, KC, VC>;
  using UnitKey = util::db::UnitKey;

  // The database handles, in creation order. Peg data (connect and disconnect) and the node
  // reach the tables directly through these.
  struct Dbs {
    Db<UnitKey, BlockHash> tip;
    Db<UnitKey, uint32_t> height;
    Db<OutPointKey, Output, codec::OutPointKeyCodec> utxos;
    Db<OutPointKey, SpentOutput, codec::OutPointKeyCodec> stxos;
    Db<UnitKey, M6id> pending_withdrawal_bundle;
    Db<UnitKey, RollBack<M6id>> latest_failed_withdrawal_bundle;
    Db<M6id, BundleRecord> withdrawal_bundles;
    Db<uint32_t, BlockIndexEvents> block_index_events;
    // Sequence tables: 4-byte little-endian keys in numeric order.
    Db<uint32_t, EventBlock> deposit_blocks;
    Db<uint32_t, EventBlock> withdrawal_bundle_event_blocks;
    Db<UnitKey, Accumulator> utreexo_accumulator;
    Db<uint32_t, Game, util::db::Storage<uint32_t>> game_snapshots;
    Db<UnitKey, halvern_types::Version> state_version;
  };

  // Creates or opens the thirteen databases in one write transaction of `env`, applies the
  // version rule (absent: 0.18.6 is written; below 0.18: IncompatibleVersion, nothing
  // committed; anything else is left as stored) and commits. Throws Db, IncompatibleVersion.
  static State open(const platform::lmdb::Env& env);

  const Dbs& dbs() const noexcept { return dbs_; }

  // --- Reads (any transaction); storage failures throw Db ---
  std::optional<BlockHash> try_get_tip(const Txn& txn) const;
  std::optional<uint32_t> try_get_height(const Txn& txn) const;
  // The stored accumulator, or the empty one.
  Accumulator get_accumulator(const Txn& txn) const;
  // As get_accumulator, read into the memory of a forest given back by recycle_accumulator when
  // there is one, so that a large forest is not faulted in afresh for every block. The content
  // is always `txn`'s record: a forest kept by keep_stored_accumulator stands for it only in the
  // transaction that stored it, until that transaction writes the record again.
  Accumulator read_accumulator(const Txn& txn) const;
  // read_accumulator in two steps: the record is looked up now, on `txn`'s thread; the returned
  // call decodes it, on any thread, while `txn` lives and writes nothing to the accumulator's
  // database, so that the decoding of a large forest overlaps other work. Each step throws Db.
  std::function<Accumulator()> read_accumulator_later(const Txn& txn) const;
  // Keeps the memory of a forest no longer needed for the next read_accumulator (one at most).
  void recycle_accumulator(Accumulator&& used) const;
  // Writes `accumulator` as the stored record, encoded straight into the room the store makes
  // for it. Throws Db.
  void store_accumulator(WriteTxn& txn, const Accumulator& accumulator) const;
  // Keeps `stored`, which `txn` has just stored, for the next read_accumulator: while `txn` writes
  // nothing more to the accumulator's database, a read in `txn` returns it without decoding the
  // record again (any other read decodes the record into its memory).
  void keep_stored_accumulator(const Txn& txn, Accumulator&& stored) const;
  std::map<OutPoint, Output> get_utxos(const Txn& txn) const;
  std::map<OutPoint, Output> get_utxos_by_addresses(const Txn& txn, const std::set<Address>& addresses) const;
  // The spent outputs whose output was paid to one of `addresses`.
  std::map<OutPoint, SpentOutput> get_stxos_by_addresses(const Txn& txn, const std::set<Address>& addresses) const;
  // The events recorded at `height`; empty lists when none are.
  BlockIndexEvents get_block_index_events(const Txn& txn, uint32_t height) const;
  // The mainchain block of the last entry of each sequence table; none for an empty table.
  std::optional<error::MainBlockHash> get_last_deposit_block_hash(const Txn& txn) const;
  std::optional<error::MainBlockHash> get_last_withdrawal_bundle_event_block_hash(const Txn& txn) const;
  // What is known of a bundle, with its latest status.
  std::optional<std::pair<WithdrawalBundleInfo, WithdrawalBundleStatus>> try_get_withdrawal_bundle(
      const Txn& txn, const M6id& m6id) const;
  // The pending bundle with the height of its latest status. A pending id without record: Db
  // (missing value); with a record that is not Known: PendingWithdrawalBundleUnknown.
  std::optional<std::pair<WithdrawalBundle, uint32_t>> try_get_pending_withdrawal_bundle(const Txn& txn) const;
  // (height of its newest Failed status, id) of the latest failed bundle. A missing record or a
  // history without Failed is a broken invariant (fatal).
  std::optional<std::pair<uint32_t, M6id>> get_latest_failed_withdrawal_bundle(const Txn& txn) const;
  // Deposits (unspent and spent) minus what withdrawal bundles paid out. AmountOverflow on an
  // overflow of any sum or a negative result.
  uint64_t sidechain_wealth(const Txn& txn) const;
  // The snapshot at the tip height (none without tip or snapshot), or at `height`.
  std::optional<Game> try_get_game(const Txn& txn) const;
  std::optional<Game> try_get_game_at(const Txn& txn, uint32_t height) const;

  // --- Writes ---
  // Stores `game` at the tip height. NoTip without a tip.
  void put_game(WriteTxn& txn, const Game& game) const;
  // Deletes the game snapshot at the tip height (if any), then undoes the tip block
  // (block::disconnect_tip).
  void disconnect_tip(WriteTxn& txn, const Header& header, const Body& body) const;

  // The change stream of the tip record: yields at its first poll, then once per batch of
  // committed transactions that wrote or deleted the tip. Ends when every handle is gone.
  platform::async::WatchReceiver watch() const { return watch_->sender.subscribe(); }

  // --- Transactions (transaction.cpp) ---
  // The outputs the inputs spend, in input order. NoUtxo for the first missing one.
  FilledTransaction fill_transaction(const Txn& txn, const Transaction& transaction) const;
  Authorized<FilledTransaction> fill_authorized_transaction(const Txn& txn, Authorized<Transaction> transaction) const;
  // The fee: leaf hashes (UtxoHashMismatch), value in (SpendWithdrawalOutput, AmountOverflow),
  // value out with the game-deposit rules (GameDepositZeroValue, GameDepositAddress,
  // GameDepositAccount, AmountOverflow), NotEnoughValueIn.
  uint64_t validate_filled_transaction(const FilledTransaction& transaction) const;
  // Fills, checks each key's address (WrongPubKeyForAddress) and the signatures as one batch
  // under `key` (Authorization, also for a transaction without inputs), then the fee as above.
  uint64_t validate_transaction(const Txn& txn, BatchKey key, const Authorized<Transaction>& transaction) const;
  // Replaces the proof by one for the inputs' leaves against the stored accumulator. Utreexo
  // when a leaf is not in it (the proof is then unchanged).
  void regenerate_proof(const Txn& txn, Transaction& transaction) const;

  // --- Blocks (block.hpp) ---
  block::PrevalidatedBlock prevalidate_block(const Txn& txn, BatchKey key, const Header& header,
                                             const Body& body) const;
  block::PrevalidatedBlock prevalidate_block_with_payouts(const Txn& txn, BatchKey key, const Header& header,
                                                          const Body& body, std::span<const Output> payouts,
                                                          bool game_deposits_active) const;
  std::pair<uint64_t, MerkleRoot> validate_block(const Txn& txn, BatchKey key, const Header& header,
                                                 const Body& body) const;
  MerkleRoot connect_prevalidated_block(WriteTxn& txn, const Header& header, const Body& body,
                                        block::PrevalidatedBlock prevalidated) const;
  MerkleRoot connect_block(WriteTxn& txn, const Header& header, const Body& body) const;
  // prevalidate_block, then connect_prevalidated_block.
  void apply_block(WriteTxn& txn, BatchKey key, const Header& header, const Body& body) const;

  // --- Two-way peg data (two_way_peg_data/two_way_peg_data.hpp) ---
  // Applies the peg data of the block just connected (after its body), at the stored height;
  // returns the accumulator as it is now stored.
  Accumulator connect_two_way_peg_data(WriteTxn& txn, const types::proto::mainchain::TwoWayPegData& data) const;
  // Undoes the peg data of the tip block (before its body is undone).
  void disconnect_two_way_peg_data(WriteTxn& txn, const types::proto::mainchain::TwoWayPegData& data) const;

 private:
  // Keeps the tip database's watcher registered for as long as any handle lives; the
  // registration is dropped before the sender it notifies (members end in reverse order).
  struct Watcher {
    platform::async::WatchSender sender;
    platform::lmdb::Watch registration;
  };

  // The memory of one forest between blocks (shared by the handle's copies).
  struct Spare {
    std::mutex mutex;
    std::optional<Accumulator> accumulator;
    // The write mark of the accumulator's database under which `accumulator` is the stored
    // record (0: its content is not known to be current anywhere).
    uint64_t stored_mark = 0;
  };

  State(Dbs dbs, std::shared_ptr<Watcher> watch)
      : dbs_(std::move(dbs)), watch_(std::move(watch)), spare_(std::make_shared<Spare>()) {}

  Dbs dbs_;
  std::shared_ptr<Watcher> watch_;
  std::shared_ptr<Spare> spare_;
};

}  // namespace halvern::state
