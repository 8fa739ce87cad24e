// The node's reads: each opens its own read transaction, which ends (aborted) before it returns.
#include "lib/game/progression.hpp"
#include "lib/node/node.hpp"
#include "lib/util/db/error.hpp"
#include "platform/error/nest.hpp"

namespace halvern::node {

namespace {

using Kind = Error::Kind;
using platform::lmdb::Txn;

// Runs a chain-state read whose storage failure the node reports as its own `Db`: the database
// error's text and causes, unchanged.
template <class F>
decltype(auto) db_read(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const state::Error& e) {
    // Only a state error of kind Db becomes the node's own Db here. Any other kind falls through
    // to the general conversion below, so a caller of this helper can still see errors of other
    // kinds.
    if (e.kind() == state::Error::Kind::Db) platform::rethrow_transparent(Error::transparent(Kind::Db, e));
    error::rethrow_converted();
  } catch (...) {
    // The call takes no argument and works on the exception being handled, so it has to stay
    // inside the handler.
    error::rethrow_converted();
  }
}

}  // namespace

Header Node::get_header(const BlockHash& block) const {
  // The transaction is declared before the read, so the returned value is complete before the
  // transaction ends. The other reads here rely on the same order.
  auto txn = read_txn();
  return error::converted([&] { return archive_.get_header(txn, block); });
}

std::optional<Header> Node::try_get_header(const BlockHash& block) const {
  auto txn = read_txn();
  return error::converted([&] { return archive_.try_get_header(txn, block); });
}

Body Node::get_body(const BlockHash& block) const {
  auto txn = read_txn();
  return error::converted([&] { return archive_.get_body(txn, block); });
}

std::optional<BlockHash> Node::try_get_tip() const {
  auto txn = read_txn();
  return error::converted([&] { return state_.try_get_tip(txn); });
}

// This call and `try_get_tip` each see their own snapshot, and a block may be connected between
// the two. Code that needs a matching tip and height has to read both in one transaction, as
// `try_get_block_hash_read` does.
std::optional<uint32_t> Node::try_get_height() const {
  auto txn = read_txn();
  return error::converted([&] { return state_.try_get_height(txn); });
}

// Works in the caller's transaction, so the tip, its height and the ancestor walk all come from
// one snapshot, and a caller can go on reading in that same snapshot.
std::optional<BlockHash> Node::try_get_block_hash_read(const Txn& txn, uint32_t height) const {
  return error::converted([&]() -> std::optional<BlockHash> {
    const std::optional<BlockHash> tip = state_.try_get_tip(txn);
    if (!tip) return std::nullopt;
    const std::optional<uint32_t> tip_height = state_.try_get_height(txn);
    // Both heights are unsigned, so a height above the tip must leave here: with the tip at 100,
    // asking for 101 would wrap the subtraction below to 4294967295. Asking for 97 walks back 3
    // blocks, and asking for 100 walks back 0, which is the tip itself.
    if (!tip_height || height > *tip_height) return std::nullopt;
    // The skip list reaches any ancestor in a logarithmic number of reads; the window asks
    // for low heights of long chains every time its block explorer changes.
    return archive_.get_nth_ancestor(txn, *tip, *tip_height - height);
  });
}

std::optional<BlockHash> Node::try_get_block_hash(uint32_t height) const {
  auto txn = read_txn();
  return try_get_block_hash_read(txn, height);
}

BlockIndexEvents Node::get_block_index_events(const BlockHash& block) const {
  auto txn = read_txn();
  const uint32_t height = error::converted([&] { return archive_.get_height(txn, block); });
  // Events are looked up by height alone, so without this test a block at height 50 of a side
  // branch would be given the events of the current chain's block 50. An empty result compares
  // unequal to any hash, so having no tip, or a height above the tip, also ends in the error. All
  // three reads share one transaction, so the chain cannot change between the test and the lookup.
  if (try_get_block_hash_read(txn, height) != block) throw Error::not_in_current_chain(block);
  return error::converted([&] { return state_.get_block_index_events(txn, height); });
}

std::map<OutPoint, Output> Node::get_all_utxos() const {
  auto txn = read_txn();
  return db_read([&] { return state_.get_utxos(txn); });
}

std::map<OutPoint, Output> Node::get_utxos_by_addresses(const std::set<Address>& addresses) const {
  auto txn = read_txn();
  return db_read([&] { return state_.get_utxos_by_addresses(txn, addresses); });
}

std::map<OutPoint, SpentOutput> Node::get_stxos_by_addresses(const std::set<Address>& addresses) const {
  auto txn = read_txn();
  return db_read([&] { return state_.get_stxos_by_addresses(txn, addresses); });
}

// Outpoints without a spent record are left out, so the result can be shorter than the input and
// must be matched by outpoint, not by position. For example, A, B, A with only A spent gives A, A.
std::vector<std::pair<OutPoint, SpentOutput>> Node::get_spent_utxos(std::span<const OutPoint> outpoints) const {
  auto txn = read_txn();
  std::vector<std::pair<OutPoint, SpentOutput>> spent;
  for (const OutPoint& outpoint : outpoints) {
    const halvern_types::transaction::outpoint::OutPointKey key(outpoint);
    std::optional<SpentOutput> found = error::converted([&] { return state_.dbs().stxos.try_get(txn, key); });
    if (found) spent.emplace_back(outpoint, std::move(*found));
  }
  return spent;
}

Accumulator Node::get_tip_accumulator() const {
  auto txn = read_txn();
  return error::converted([&] { return state_.get_accumulator(txn); });
}

std::optional<Accumulator> Node::try_get_accumulator(const BlockHash& block) const {
  auto txn = read_txn();
  return error::converted([&] { return archive_.try_get_accumulator(txn, block); });
}

std::vector<MainBlockHash> Node::get_bmm_inclusions(const BlockHash& block) const {
  auto txn = read_txn();
  const archive::BmmResults results = error::converted([&] { return archive_.get_bmm_results(txn, block); });
  std::vector<MainBlockHash> verified;
  // Results other than Verified are skipped, so a block with no verified inclusion gives an empty
  // list, while `get_best_main_verification` throws for it.
  for (const auto& [main_block, result] : results)
    if (result == halvern_types::BmmResult::Verified) verified.push_back(main_block);
  return verified;
}

MainBlockHash Node::get_best_main_verification(const BlockHash& block) const {
  auto txn = read_txn();
  return error::converted([&] { return archive_.get_best_main_verification(txn, block); });
}

std::optional<std::pair<WithdrawalBundleInfo, state::RollBack<WithdrawalBundleStatus>>> Node::try_get_withdrawal_bundle(
    const M6id& m6id) const {
  auto txn = read_txn();
  return error::converted([&] {
    // The table is read directly here, so a failure arrives as a plain database error. It is
    // wrapped as a state error of kind Db first, and the outer conversion then handles it like any
    // other state error.
    try {
      return state_.dbs().withdrawal_bundles.try_get(txn, m6id);
    } catch (const util::db::Error& e) {
      platform::rethrow_transparent(state::Error::transparent(state::Error::Kind::Db, e));
    }
  });
}

std::optional<std::pair<WithdrawalBundleInfo, WithdrawalBundleStatus>> Node::try_get_withdrawal_bundle_status(
    const M6id& m6id) const {
  auto txn = read_txn();
  return error::converted([&] { return state_.try_get_withdrawal_bundle(txn, m6id); });
}

std::optional<std::pair<WithdrawalBundle, uint32_t>> Node::try_get_pending_withdrawal_bundle() const {
  auto txn = read_txn();
  return error::converted([&] { return state_.try_get_pending_withdrawal_bundle(txn); });
}

std::optional<WithdrawalBundle> Node::try_get_pending_withdrawal_bundle_only() const {
  // No transaction is open here: the called read has already ended its own, so the result can be
  // kept across a slow call, as `submit_block` does.
  auto pending = try_get_pending_withdrawal_bundle();
  if (!pending) return std::nullopt;
  return std::move(pending->first);
}

std::optional<uint32_t> Node::get_latest_failed_withdrawal_bundle_height() const {
  auto txn = read_txn();
  const auto latest = db_read([&] { return state_.get_latest_failed_withdrawal_bundle(txn); });
  if (!latest) return std::nullopt;
  return latest->first;
}

uint64_t Node::get_sidechain_wealth() const {
  auto txn = read_txn();
  return error::converted([&] { return state_.sidechain_wealth(txn); });
}

std::optional<FoundTransaction> Node::try_get_transaction(const Txid& txid) const {
  // One snapshot serves both the chain and the pool lookup. With two, a change committed in
  // between could hide a transaction from both.
  auto txn = read_txn();
  const std::optional<BlockHash> tip = error::converted([&] { return state_.try_get_tip(txn); });
  if (tip) {
    std::optional<FoundTransaction> found = error::converted([&]() -> std::optional<FoundTransaction> {
      for (const auto& [block, index] : archive_.get_tx_inclusions(txn, txid)) {
        // A transaction can be recorded in blocks of several branches; only one in a block that
        // the tip descends from counts. The test comes before the body read, so bodies of other
        // branches are not loaded.
        if (!archive_.is_descendant(txn, block, *tip)) continue;
        Body body = archive_.get_body(txn, block);
        // The index comes from a separate record, so it is checked against the body before use:
        // with 3 transactions, index 3 is already out of range. A mismatch means the stored data
        // disagree, and is treated as fatal rather than as not found.
        if (index >= body.transactions.size())
          platform::fatal("the inclusion of " + txid.to_string() + " should name a transaction of block " +
                          block.to_string());
        return FoundTransaction(std::move(body.transactions[index]), block);
      }
      // Inclusions on other branches alone count as not found here, and the search goes on in the
      // pool.
      return std::nullopt;
    });
    if (found) return found;
  }
  // Reached also when there is no tip. The pool's table is read directly, so its database error is
  // turned into the node's MemPool kind here.
  std::optional<Authorized<Transaction>> pooled = platform::converted<util::db::Error>(
      [&] { return mempool_.transactions().try_get(txn, txid); }, [] { return Error::over(Kind::MemPool); });
  if (!pooled) return std::nullopt;
  return FoundTransaction(std::move(pooled->transaction), std::nullopt);
}

std::optional<Game> Node::try_get_game() const {
  auto txn = read_txn();
  return error::converted([&] { return state_.try_get_game(txn); });
}

std::optional<game::Advance> Node::advance_game(const MainBlockHash& prev_main_hash,
                                                const std::optional<BlockHash>& prev_side_hash,
                                                std::span<const game::GameDeposit> game_deposits) const {
  // The archive and the chain state live in one environment, so this single transaction gives the
  // game code a matching view of both.
  auto txn = read_txn();
  return error::converted(
      [&] { return game::advance(txn, archive_, state_, prev_main_hash, prev_side_hash, game_deposits); });
}

std::optional<Game> Node::preview_game(const MainBlockHash& main_block) const {
  auto txn = read_txn();
  auto preview = error::converted([&] { return game::preview(txn, archive_, state_, main_block); });
  if (!preview) return std::nullopt;
  return std::move(preview->first);
}

uint32_t Node::peg_waiting(const MainBlockHash& main_block) const {
  auto txn = read_txn();
  return error::converted([&] { return game::peg_waiting(txn, archive_, state_, main_block); });
}

std::optional<uint32_t> Node::game_to_settle(const MainBlockHash& main_block) const {
  auto txn = read_txn();
  return error::converted([&] { return game::to_settle(txn, archive_, state_, main_block); });
}

std::vector<Authorized<Transaction>> Node::get_all_transactions() const {
  auto txn = read_txn();
  // Nothing leaves the pool despite the callee's name: a read transaction cannot delete.
  return error::converted([&] { return mempool_.take_all(txn); });
}

}  // namespace halvern::node
