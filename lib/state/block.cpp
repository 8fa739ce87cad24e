// The block checks.
#include "lib/state/block.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "types/authorization/signing.hpp"
#include "types/block/body/merkle_root.hpp"
#include "types/error.hpp"
#include "types/error/compute_merkle_root.hpp"
#include "types/error/utreexo.hpp"
#include "platform/error/nest.hpp"
#include "platform/log/log.hpp"
#include "platform/record/canonical.hpp"

namespace halvern::state::block {

namespace {

using error::db;
using halvern_types::NodeHash;
using halvern_types::transaction::get_value;
namespace outpoint = halvern_types::transaction::outpoint;

constexpr uint32_t kEpochLength = 4320;
// This is the last height of epoch 119, since 120 × 4320 = 518400. From 518400 on, `limit` returns
// its fixed value.
constexpr uint32_t kLastFormulaHeight = 518399;
constexpr double kGrowth = 1.04;

// floor(1.04^e × base) for the epoch of `height`, saturated into 64 bits, or the fixed limit
// after the formula's last epoch.
uint64_t limit(uint32_t height, double base, uint64_t fixed) {
  // The integer division below keeps the limit constant within an epoch: heights 0 to 4319 give
  // exponent 0 and height 4320 gives exponent 1.
  if (height > kLastFormulaHeight) return fixed;
  const double value = std::floor(std::pow(kGrowth, static_cast<double>(height / kEpochLength)) * base);
  // Written as a negation so that a NaN, for which every comparison is false, also ends up as 0
  // and never reaches the cast.
  if (!(value > 0)) return 0;
  // The bound is 2^64, the first double that does not fit. Casting it or anything larger to
  // uint64_t is undefined, so this test must come before the cast.
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(value);
}

// Adds without wrapping. The test subtracts from the maximum because `sum + value` could itself
// wrap: with 5 left below the maximum, 5 is accepted and 6 throws. On a throw `sum` keeps its old
// value.
void add_checked(uint64_t& sum, uint64_t value) {
  if (value > UINT64_MAX - sum)
    throw Error::transparent(Error::Kind::AmountOverflow, halvern_types::error::AmountOverflow());
  sum += value;
}

// Rule 1: the header's parent must be the tip, as optional hashes.
void check_parent(const State& state, const Txn& txn, const Header& header) {
  // Both sides are optional, so a state without a tip accepts only a header without a parent, and
  // a state with a tip refuses such a header.
  const auto tip = state.try_get_tip(txn);
  if (header.prev_side_hash != tip)
    throw Error::invalid_header({error::InvalidHeader::PrevSideHash{tip, header.prev_side_hash}});
}

// The coinbase may not hold a game deposit whatever the activation state, so `prevalidate`,
// `validate` and `connect` all refuse it before they look at the transactions.
bool coinbase_has_game_deposit(const Body& body) {
  return std::ranges::any_of(body.coinbase.outputs, [](const Output& o) { return o.content.is_game_deposit(); });
}

bool transactions_have_game_deposit(const Body& body) {
  return std::ranges::any_of(body.transactions, [](const Transaction& tx) { return tx.has_game_deposit(); });
}

// Rules 4 to 6: the next height, within whose limits the body must lie.
uint32_t check_limits(const State& state, const Txn& txn, const Body& body) {
  const auto height = state.try_get_height(txn);
  // A state without a height is about to take its first block, which gets height 0. With a stored
  // height of 4319 the block is judged at 4320, so already by the limits of the next epoch.
  const uint32_t next = height ? *height + 1 : 0;
  // Both limits are inclusive: a body exactly at the limit passes. The count is compared first, so
  // a body that breaks both rules is reported for its authorizations.
  if (body.authorizations.size() > sigops_limit(next)) throw Error(Error::Kind::TooManySigops);
  uint64_t size = 0;
  try {
    size = platform::record::canonical_size(body);
  } catch (const platform::codec::EncodeError& e) {
    error::rethrow_transparent(Error::transparent(Error::Kind::CanonicalEncode, e));
  }
  if (size > body_size_limit(next)) throw Error(Error::Kind::BodyTooLarge);
  return next;
}

// A proof can fail in two ways, and they stay apart: `verify` throwing becomes a Utreexo error,
// while a plain false becomes a failed proof that names the transaction. `txid` serves only that
// message.
void verify_proof(const Accumulator& accumulator, const Transaction& tx, std::span<const NodeHash> leaves,
                  const halvern_types::hashes::Txid& txid) {
  bool holds = false;
  try {
    holds = accumulator.verify(tx.proof, leaves);
  } catch (const halvern_types::error::Utreexo& e) {
    error::rethrow_transparent(Error::transparent(Error::Kind::Utreexo, e));
  }
  if (!holds) throw Error::utreexo_proof_failed(txid);
}

// `filled` has to hold the body's transactions in full and in body order, as the root is computed
// from it and the coinbase. The computed root is returned so that callers can hand it on without
// computing it again.
MerkleRoot check_merkle_root(const Header& header, const Body& body, std::span<const FilledTransaction> filled) {
  MerkleRoot computed;
  try {
    computed = halvern_types::block::body::compute_merkle_root(body.coinbase, filled);
  } catch (const halvern_types::error::compute_merkle_root::Error& e) {
    error::rethrow_transparent(Error::transparent(Error::Kind::ComputeMerkleRoot, e));
  }
  if (computed != header.merkle_root) throw Error::invalid_body(header.merkle_root, computed);
  return computed;
}

// Rule 10 on the data-parallel pool.
void check_double_spends(std::vector<OutPointKey>& spent_keys) {
  // Sorting puts equal keys side by side, so one pass over neighbours finds a repeat: B, A, B
  // becomes A, B, B. The caller's list is reordered, so nothing after this may rely on its body
  // order.
  tbb::parallel_sort(spent_keys.begin(), spent_keys.end());
  if (std::adjacent_find(spent_keys.begin(), spent_keys.end()) != spent_keys.end())
    throw Error(Error::Kind::UtxoDoubleSpent);
}

// Rule 11: the coinbase's value; its leaves go into `diff`.
uint64_t add_coinbase(const Header& header, const Body& body, halvern_types::AccumulatorDiff& diff) {
  // The coinbase has its txid from the header, not from a transaction. Each output's point is that
  // txid with its index, the same key under which the connecting code stores the output.
  const auto coinbase_txid = header.compute_coinbase_txid();
  uint64_t value = 0;
  for (uint32_t i = 0; i < body.coinbase.outputs.size(); ++i) {
    const Output& output = body.coinbase.outputs[i];
    add_checked(value, get_value(output));
    const outpoint::OutPoint point = outpoint::Coinbase{coinbase_txid, i};
    diff.insert(halvern_types::transaction::output::node_hash(point, output));
  }
  return value;
}

// Rule 16: one batch signature check of the body.
void check_signatures(BatchKey key, const Body& body) {
  // An authorization failure of whatever kind becomes one state error; the handler takes no
  // argument, so the detail of the failure is dropped.
  platform::converted<halvern_types::error::Authorization>(
      [&] { halvern_types::authorization::verify_authorizations(key, body); },
      [] { return Error(Error::Kind::Authorization); });
}

// Rules 15 to 17: keys against the spent outputs, the signatures (`check_signatures` raises
// their failure), header roots. `accumulator` is left with `diff` applied once the roots are
// reached.
template <class CheckSignatures>
void check_keys_signatures_roots(const Header& header, const Body& body, std::span<const FilledTransaction> filled,
                                 Accumulator& accumulator, const halvern_types::AccumulatorDiff& diff,
                                 CheckSignatures&& check_signatures) {
  // Pairs stop at the shorter list; a count mismatch is the signature check's to refuse.
  size_t auth = 0;
  // `auth` runs on across transactions: if the first spends two outputs and the second one,
  // authorizations 0 and 1 belong to the first and 2 to the second. The order of inputs in the
  // body therefore fixes which key must match which output.
  for (const auto& tx : filled)
    for (const Output& spent : tx.spent_utxos) {
      // The break leaves only the inner loop, but `auth` stays at the end, so each later
      // transaction stops at its first spent output too.
      if (auth == body.authorizations.size()) break;
      if (halvern_types::transaction::get_address(body.authorizations[auth++]) != spent.address)
        throw Error(Error::Kind::WrongPubKeyForAddress);
    }
  // Called after the address comparison and before the forest changes, so a wrong key is reported
  // ahead of a bad signature, and a bad signature ahead of a roots mismatch.
  check_signatures();
  platform::converted<halvern_types::error::Utreexo>([&] { accumulator.apply_diff(diff); },
                                                     [](const halvern_types::error::Utreexo& e) {
                                                       return Error::transparent(Error::Kind::Utreexo, e);
                                                     });
  // The header commits to the forest as it stands after the block, so the roots can be compared
  // only once the diff is in.
  if (accumulator.get_roots() != header.roots) throw Error(Error::Kind::UtreexoRootsMismatch);
}

// Rules 8 and 9 without the proof checks, and the merkle root: what the checks can do while the
// forest is decoded. Each transaction gets its txid and output leaves; then, in body order, its
// spent outputs are read and it is checked, until the first failure, which is kept (with
// whether it came before the transaction's proof check) for the caller to raise in rule order,
// as is a failure of the merkle root.
struct Filling {
  // Where each transaction's output leaves start in `output_leaves`, then their end.
  std::vector<size_t> first_output;
  // A slot stays empty for a game deposit, which gets no leaf. Keeping the slot lets an output's
  // position follow from its index alone.
  std::vector<std::optional<NodeHash>> output_leaves;
  // Collected in body order while inputs are read, and complete only if no transaction failed.
  // `check_double_spends` sorts it later.
  std::vector<OutPointKey> spent_keys;
  size_t failed = 0;  // the first transaction whose checks failed, or the transaction count
  // Tells the caller whether the failed transaction's own proof still has to be checked before its
  // failure may be raised.
  bool failed_before_proof = false;
  std::exception_ptr failure;
  // Set only when all transactions passed, because the root is not computed after a failure. It
  // therefore never competes with `failure`.
  std::exception_ptr merkle_failure;
};

// Works in two passes. Txids and output leaves depend on the body alone and are computed in
// parallel; the storage reads and transaction checks then run one after the other on the calling
// thread, which makes the first failure found also the first in body order.
void fill_transactions(const State& state, const Txn& txn, const Header& header, const Body& body,
                       PrevalidatedBlock& out, Filling& f) {
  const auto& transactions = body.transactions;
  const size_t count = transactions.size();
  f.first_output.assign(count + 1, 0);
  // Running totals: transactions with 2, 0 and 3 outputs give 0, 2, 2, 5. Output 1 of the third
  // transaction then sits in slot 2 + 1 = 3, and the last entry is the total.
  for (size_t i = 0; i < count; ++i) f.first_output[i + 1] = f.first_output[i] + transactions[i].outputs.size();
  f.output_leaves.resize(f.first_output[count]);
  out.txids.resize(count);
  // Both result lists have their full size before the loop, and each iteration writes only its own
  // txid and its own stretch of leaves, so the threads need no lock.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, count), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t i = range.begin(); i != range.end(); ++i) {
      const Transaction& tx = transactions[i];
      const auto& txid = out.txids[i] = tx.txid();
      for (uint32_t vout = 0; vout < tx.outputs.size(); ++vout) {
        const Output& output = tx.outputs[vout];
        if (output.content.is_game_deposit()) continue;
        const outpoint::OutPoint point = outpoint::Regular{txid, vout};
        f.output_leaves[f.first_output[i] + vout] = halvern_types::transaction::output::node_hash(point, output);
      }
    }
  });
  f.spent_keys.reserve(body.inputs_len());
  out.filled_transactions.reserve(count);
  // The transaction count stands for "none failed", as no transaction has that index.
  f.failed = count;
  for (size_t i = 0; i < count && f.failed == count; ++i) {
    const Transaction& tx = transactions[i];
    std::vector<Output> spent;
    spent.reserve(tx.inputs.size());
    try {
      for (const auto& input : tx.inputs) {
        const OutPointKey& spent_key = f.spent_keys.emplace_back(input.first);
        // The lookup sees stored outputs only. Outputs of this body are not written during the
        // checks, so they are not found through it.
        auto output = db([&] { return state.dbs().utxos.try_get(txn, spent_key); });
        if (!output) throw Error::no_utxo(input.first);
        spent.push_back(std::move(*output));
      }
    } catch (...) {
      f.failed = i;
      // The spent outputs could not all be read, so in rule order this failure comes ahead of the
      // transaction's own proof. Storage errors take this path as well as missing outputs.
      f.failed_before_proof = true;
      f.failure = std::current_exception();
      return;
    }
    try {
      FilledTransaction filled{.transaction = tx, .spent_utxos = std::move(spent)};
      // The fee of each transaction is what the validation returns. A total that overflows is
      // caught below and counts as a failure of this transaction, after its proof.
      add_checked(out.total_fees, state.validate_filled_transaction(filled));
      out.filled_transactions.push_back(std::move(filled));
    } catch (...) {
      f.failed = i;
      f.failure = std::current_exception();
      return;
    }
  }
  // Reached only with all transactions filled, so the root is never computed from a partial list.
  try {
    out.computed_merkle_root = check_merkle_root(header, body, out.filled_transactions);
  } catch (...) {
    f.merkle_failure = std::current_exception();
  }
}

// The proofs of the first `count` transactions, on the data-parallel pool: the failure of the
// first one in body order is raised.
void check_proofs(const Accumulator& accumulator, const Body& body, std::span<const halvern_types::hashes::Txid> txids,
                  size_t count) {
  // One slot per transaction, so threads can store failures without a lock. Catching inside the
  // loop also keeps an exception from cancelling the rest: if transaction 7 fails before
  // transaction 3 is tried, 3 is still checked and its failure is the one raised.
  std::vector<std::exception_ptr> failures(count);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, count), [&](const tbb::blocked_range<size_t>& range) {
    // Shared by the transactions of one range to save allocations, hence the clear for each. It is
    // local to the task, so no two threads touch it.
    std::vector<NodeHash> proof_leaves;
    for (size_t i = range.begin(); i != range.end(); ++i) {
      const Transaction& tx = body.transactions[i];
      proof_leaves.clear();
      for (const auto& input : tx.inputs) proof_leaves.push_back(NodeHash::some(input.second));
      try {
        verify_proof(accumulator, tx, proof_leaves, txids[i]);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  });
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

// Gives 42800 for heights 0 to 4319, then grows by 4% with each epoch until the fixed value takes
// over at height 518400.
uint64_t sigops_limit(uint32_t height) { return limit(height, 42800.0, 4750800); }

// Gives 8388608 in epoch 0. At height 4320 it is 8388608 × 1.04 = 8724152.32, rounded down to
// 8724152.
uint64_t body_size_limit(uint32_t height) { return limit(height, 8388608.0, 931135488); }

// Runs the block's checks without writing to storage and gathers what `connect_prevalidated`
// needs. Work overlaps on several threads, but failures are held back and raised in a fixed order,
// so the same bad block gives the same error whatever the timing.
PrevalidatedBlock prevalidate(const State& state, const Txn& txn, BatchKey key, const Header& header,
                              const Body& body, std::span<const Output> payouts, bool game_deposits_active) {
  check_parent(state, txn, header);
  // These two tests need only the body, so they come before any task is started or output read.
  if (coinbase_has_game_deposit(body)) throw Error(Error::Kind::GameDepositInCoinbase);
  if (!game_deposits_active && transactions_have_game_deposit(body))
    throw Error(Error::Kind::GameDepositsNotActive);
  PrevalidatedBlock out;
  out.next_height = check_limits(state, txn, body);
  // The signatures need nothing from storage: their batch check (rule 16) runs on the
  // data-parallel pool from here on, beside the other checks, and its verdict is raised in its
  // place among them.
  std::exception_ptr signature_failure;
  // Declared after `signature_failure`, so the variable the task writes to outlives the group. The
  // value may be read only after `signing.wait()`, which the callback at the end does.
  tbb::task_group signing;
  signing.run([&] {
    // Caught inside the task so that the wait does not throw by itself; the failure is kept until
    // the signature check's turn.
    try {
      check_signatures(key, body);
    } catch (...) {
      signature_failure = std::current_exception();
    }
  });
  // Rule 7: the forest is decoded on the data-parallel pool while this thread fills the
  // transactions; whatever fails meanwhile is raised once it is decoded, in rule order.
  auto decode = state.read_accumulator_later(txn);
  // Filled by the decoding task, so it must not be touched before `decoding.wait()` has returned.
  std::optional<Accumulator> accumulator;
  Filling f;
  std::exception_ptr meanwhile;
  tbb::task_group decoding;
  decoding.run([&] { accumulator.emplace(decode()); });
  // An exception that escapes the filling is held so that the wait below is still reached; the
  // task writes to local variables of this function.
  try {
    fill_transactions(state, txn, header, body, out, f);
  } catch (...) {
    meanwhile = std::current_exception();
  }
  // The wait rethrows what the decoding threw, so a forest that cannot be read is reported ahead
  // of anything that failed while filling.
  decoding.wait();
  if (meanwhile) std::rethrow_exception(meanwhile);

  // A transaction's proof is checked after its spent outputs are read and before its own checks.
  const size_t count = body.transactions.size();
  // Chooses how many proofs come before the kept failure. With 5 transactions and no failure it is
  // 5. If index 2 failed while reading its outputs, proofs 0 and 1 are checked; if it failed its
  // own checks, proof 2 is checked as well. A bad proof among them is raised first.
  check_proofs(*accumulator, body, out.txids, f.failed == count || f.failed_before_proof ? f.failed : f.failed + 1);
  if (f.failure) std::rethrow_exception(f.failure);
  if (f.merkle_failure) std::rethrow_exception(f.merkle_failure);
  check_double_spends(f.spent_keys);

  // An upper bound, since the empty slots of game deposits are counted too.
  out.accumulator_diff = halvern_types::AccumulatorDiff::with_capacity(
      f.spent_keys.size() + f.output_leaves.size() + body.coinbase.outputs.size());
  out.coinbase_value = add_coinbase(header, body, out.accumulator_diff);
  // The changes are recorded in the same order as in `validate` and `connect`: coinbase leaves
  // first, then for each transaction its removals before its insertions.
  for (size_t i = 0; i < count; ++i) {
    for (const auto& input : body.transactions[i].inputs) out.accumulator_diff.remove(NodeHash::some(input.second));
    for (size_t o = f.first_output[i]; o < f.first_output[i + 1]; ++o)
      if (f.output_leaves[o]) out.accumulator_diff.insert(*f.output_leaves[o]);
  }

  uint64_t payouts_total = 0;
  for (const Output& payout : payouts) add_checked(payouts_total, get_value(payout));
  const auto& coinbase = body.coinbase.outputs;
  // The payouts must be the last coinbase outputs, in the same order: with 5 outputs and 2
  // payouts, outputs 3 and 4 are compared. The size test comes first, as otherwise the start
  // iterator would lie before the list. No payouts match any coinbase.
  if (payouts.size() > coinbase.size() ||
      !std::equal(payouts.begin(), payouts.end(), coinbase.end() - static_cast<ptrdiff_t>(payouts.size())))
    throw Error(Error::Kind::GamePayoutsMismatch);

  // The coinbase may claim fees plus payouts: with fees of 30 and payouts of 100, a coinbase of
  // 130 passes and 131 fails. Claiming less is accepted.
  uint64_t allowance = out.total_fees;
  add_checked(allowance, payouts_total);
  if (out.coinbase_value > allowance) throw Error(Error::Kind::NotEnoughFees);

  check_keys_signatures_roots(header, body, out.filled_transactions, *accumulator, out.accumulator_diff, [&] {
    signing.wait();
    if (signature_failure) std::rethrow_exception(signature_failure);
  });
  // The forest kept here already has the block's diff applied. The two marks record the write
  // state of the databases the checks read, so that `connect_prevalidated` can tell whether these
  // results still hold.
  out.checked.emplace(PrevalidatedBlock::Checked{
      .accumulator = std::move(*accumulator),
      .accumulator_mark = txn.write_mark(state.dbs().utreexo_accumulator.raw()),
      .utxos_mark = txn.write_mark(state.dbs().utxos.raw()),
  });
  return out;
}

// Checks a block in sequence on its own, without payouts and with game deposits refused. It
// returns the total fees and the merkle root, and keeps nothing for a later connect.
std::pair<uint64_t, MerkleRoot> validate(const State& state, const Txn& txn, BatchKey key, const Header& header,
                                         const Body& body) {
  check_parent(state, txn, header);
  if (coinbase_has_game_deposit(body)) throw Error(Error::Kind::GameDepositInCoinbase);
  if (transactions_have_game_deposit(body)) throw Error(Error::Kind::GameDepositsNotActive);
  check_limits(state, txn, body);
  // Rule 7.
  Accumulator accumulator = state.read_accumulator(txn);

  std::vector<FilledTransaction> filled;
  filled.reserve(body.transactions.size());
  // All spent outputs are looked up before anything else is checked, so a missing one is reported
  // ahead of a wrong merkle root or a bad proof.
  for (const Transaction& tx : body.transactions) filled.push_back(state.fill_transaction(txn, tx));
  const MerkleRoot computed = check_merkle_root(header, body, filled);

  halvern_types::AccumulatorDiff diff;
  const uint64_t coinbase_value = add_coinbase(header, body, diff);
  uint64_t total_fees = 0;
  std::vector<OutPointKey> spent_keys;
  spent_keys.reserve(body.inputs_len());
  std::vector<NodeHash> proof_leaves;
  for (const FilledTransaction& tx : filled) {
    const auto txid = tx.transaction.txid();
    proof_leaves.clear();
    for (const auto& [point, leaf] : tx.transaction.inputs) {
      diff.remove(NodeHash::some(leaf));
      proof_leaves.push_back(NodeHash::some(leaf));
      spent_keys.emplace_back(point);
    }
    // No test for game deposits is needed here, because a body that holds one was refused above.
    for (uint32_t vout = 0; vout < tx.transaction.outputs.size(); ++vout) {
      const outpoint::OutPoint point = outpoint::Regular{txid, vout};
      diff.insert(halvern_types::transaction::output::node_hash(point, tx.transaction.outputs[vout]));
    }
    add_checked(total_fees, state.validate_filled_transaction(tx));
    verify_proof(accumulator, tx.transaction, proof_leaves, txid);
  }
  check_double_spends(spent_keys);
  if (coinbase_value > total_fees) throw Error(Error::Kind::NotEnoughFees);
  check_keys_signatures_roots(header, body, filled, accumulator, diff, [&] { check_signatures(key, body); });
  // Reached only after a successful check. The forest has the diff applied by now and is handed
  // over for reuse; after a failure it is simply destroyed.
  state.recycle_accumulator(std::move(accumulator));
  return {total_fees, computed};
}

}  // namespace halvern::state::block

// --- Connecting and disconnecting ---

namespace halvern::state::block {

namespace {

constexpr std::string_view kLogTarget = "halvern::state::block";

using halvern_types::transaction::InPointRegular;

void put_coinbase_outputs(const State& state, WriteTxn& txn, const Header& header, const Body& body) {
  const auto coinbase_txid = header.compute_coinbase_txid();
  db([&] {
    for (uint32_t i = 0; i < body.coinbase.outputs.size(); ++i)
      state.dbs().utxos.put(txn, OutPointKey(outpoint::Coinbase{coinbase_txid, i}), body.coinbase.outputs[i]);
  });
}

// Moves the output `point` names from `utxos` to `stxos`, spent by input `vin` of `txid`.
Output spend(const State& state, WriteTxn& txn, const outpoint::OutPoint& point,
             const halvern_types::hashes::Txid& txid, uint32_t vin) {
  const OutPointKey key(point);
  // The output is read before anything is written, so a missing one throws with both databases
  // untouched by this call. Its value is also needed for the spent record and the result.
  auto output = db([&] { return state.dbs().utxos.try_get(txn, key); });
  if (!output) throw Error::no_utxo(point);
  db([&] {
    state.dbs().utxos.del(txn, key);
    // The record keeps the whole output along with the input that spent it; `disconnect_tip`
    // restores the output from here.
    state.dbs().stxos.put(txn, key, SpentOutput{*output, InPointRegular{txid, vin}});
  });
  return std::move(*output);
}

// Stores `accumulator`, then keeps it for the next read in this transaction (the two-way peg
// data's, after a block) and its memory for the next block.
void put_accumulator(const State& state, WriteTxn& txn, Accumulator&& accumulator) {
  // Storing must come first, as the next line moves the forest away.
  state.store_accumulator(txn, accumulator);
  state.keep_stored_accumulator(txn, std::move(accumulator));
}

// Applies `diff` to the stored accumulator.
void apply_to_stored_accumulator(const State& state, WriteTxn& txn,
                                 const halvern_types::AccumulatorDiff& diff) {
  // Reads, changes and writes back the forest. If the diff cannot be applied, the function throws
  // before the store.
  Accumulator accumulator = state.read_accumulator(txn);
  try {
    accumulator.apply_diff(diff);
  } catch (const halvern_types::error::Utreexo& e) {
    error::rethrow_transparent(Error::transparent(Error::Kind::Utreexo, e));
  }
  put_accumulator(state, txn, std::move(accumulator));
}

// Uses the txid from the checks if there is one for index `i`, and otherwise computes it into
// `computed`. The reference may point into that optional, so the caller must keep it alive as long
// as the txid is in use.
const halvern_types::hashes::Txid& txid_of(const PrevalidatedBlock& prevalidated, size_t i,
                                           std::optional<halvern_types::hashes::Txid>& computed) {
  if (i < prevalidated.txids.size()) return prevalidated.txids[i];
  return computed.emplace(prevalidated.filled_transactions[i].transaction.txid());
}

// The UTXO changes one transaction after the other, reading each spent output again.
void write_utxos_in_body_order(const State& state, WriteTxn& txn, const Header& header, const Body& body,
                               const PrevalidatedBlock& prevalidated) {
  put_coinbase_outputs(state, txn, header, body);
  for (size_t i = 0; i < prevalidated.filled_transactions.size(); ++i) {
    const Transaction& tx = prevalidated.filled_transactions[i].transaction;
    std::optional<halvern_types::hashes::Txid> computed;
    const auto& txid = txid_of(prevalidated, i, computed);
    // Inputs are spent before the transaction's own outputs are added, and transactions follow
    // each other, so an input can use an output that an earlier transaction of the block has just
    // put.
    for (uint32_t vin = 0; vin < tx.inputs.size(); ++vin) spend(state, txn, tx.inputs[vin].first, txid, vin);
    db([&] {
      for (uint32_t vout = 0; vout < tx.outputs.size(); ++vout)
        if (!tx.outputs[vout].content.is_game_deposit())
          state.dbs().utxos.put(txn, OutPointKey(outpoint::Regular{txid, vout}), tx.outputs[vout]);
    });
  }
}

// The same changes with the spent outputs the checks found, in key order (neighbouring keys
// share pages). False, with nothing written, when the order of the body matters: an output the
// block adds under the key of one it spends, or one key spent twice.
bool write_utxos_in_key_order(const State& state, WriteTxn& txn, const Header& header, const Body& body,
                              const PrevalidatedBlock& prevalidated) {
  // Holds a pointer, not a copy, into the body or the prevalidated transactions. Both outlive the
  // function's lists, and neither may change while the lists are in use.
  struct Put {
    OutPointKey key;
    const Output* output;
  };
  struct Spend {
    OutPointKey key;
    const Output* output;
    InPointRegular by;
  };
  std::vector<Put> puts;
  std::vector<Spend> spends;
  const auto coinbase_txid = header.compute_coinbase_txid();
  size_t outputs = body.coinbase.outputs.size();
  for (const Transaction& tx : body.transactions) outputs += tx.outputs.size();
  puts.reserve(outputs);
  spends.reserve(body.inputs_len());
  for (uint32_t i = 0; i < body.coinbase.outputs.size(); ++i)
    puts.push_back({OutPointKey(outpoint::Coinbase{coinbase_txid, i}), &body.coinbase.outputs[i]});
  for (size_t i = 0; i < prevalidated.filled_transactions.size(); ++i) {
    const FilledTransaction& filled = prevalidated.filled_transactions[i];
    const Transaction& tx = filled.transaction;
    // Without one spent output per input the indexing below would run past the list. Returning
    // false leaves the work to the body-order path, which reads the outputs from storage.
    if (filled.spent_utxos.size() != tx.inputs.size()) return false;
    std::optional<halvern_types::hashes::Txid> computed;
    const auto& txid = txid_of(prevalidated, i, computed);
    for (uint32_t vin = 0; vin < tx.inputs.size(); ++vin)
      spends.push_back({OutPointKey(tx.inputs[vin].first), &filled.spent_utxos[vin], InPointRegular{txid, vin}});
    for (uint32_t vout = 0; vout < tx.outputs.size(); ++vout)
      if (!tx.outputs[vout].content.is_game_deposit())
        puts.push_back({OutPointKey(outpoint::Regular{txid, vout}), &tx.outputs[vout]});
  }
  // A key put twice keeps its last output, as in body order.
  std::stable_sort(puts.begin(), puts.end(), [](const Put& a, const Put& b) { return a.key < b.key; });
  // An unstable sort is enough, because two spends with equal keys make the function return false
  // right after.
  std::sort(spends.begin(), spends.end(), [](const Spend& a, const Spend& b) { return a.key < b.key; });
  if (std::adjacent_find(spends.begin(), spends.end(), [](const Spend& a, const Spend& b) { return a.key == b.key; }) !=
      spends.end())
    return false;
  // Walks both sorted lists once, moving on the side with the smaller key. Puts 2, 5 and spends 3,
  // 5: pass 2, pass 3, then 5 meets 5 and the function gives up, because sorting would lose which
  // came first, the put or the spend.
  for (size_t p = 0, q = 0; p < puts.size() && q < spends.size();) {
    if (puts[p].key == spends[q].key) return false;
    (puts[p].key < spends[q].key ? p : q)++;
  }
  const auto& dbs = state.dbs();
  db([&] {
    size_t p = 0;
    // Merges the two lists into one ascending pass: puts 2, 7 and spend 5 become put 2, delete 5,
    // put 7. Puts above the last spend follow after the loop.
    for (const Spend& spend : spends) {
      for (; p < puts.size() && puts[p].key < spend.key; ++p) dbs.utxos.put(txn, puts[p].key, *puts[p].output);
      // A missing key throws after smaller keys may have been written, so the transaction must not
      // be committed after this error.
      if (!dbs.utxos.del(txn, spend.key)) throw Error::no_utxo(spend.key.to_outpoint());
    }
    for (; p < puts.size(); ++p) dbs.utxos.put(txn, puts[p].key, *puts[p].output);
    for (const Spend& spend : spends) dbs.stxos.put(txn, spend.key, SpentOutput{*spend.output, spend.by});
  });
  return true;
}

}  // namespace

MerkleRoot connect_prevalidated(const State& state, WriteTxn& txn, const Header& header, const Body& body,
                                PrevalidatedBlock prevalidated) {
  // The tip may have moved since the checks ran, so the parent is compared again in the writing
  // transaction.
  check_parent(state, txn, header);
  if (header.merkle_root != prevalidated.computed_merkle_root)
    throw Error::invalid_body(header.merkle_root, prevalidated.computed_merkle_root);
  // What the checks read holds only while its database is unchanged in the same transaction.
  std::optional<Accumulator> checked_forest;
  bool spent_known = false;
  if (prevalidated.checked) {
    // The two marks are compared separately: a change to one database gives up only the results
    // read from it. The forest may be reused while the outputs are read again, or the other way
    // round.
    if (prevalidated.checked->accumulator_mark == txn.write_mark(state.dbs().utreexo_accumulator.raw()))
      checked_forest = std::move(prevalidated.checked->accumulator);
    spent_known = prevalidated.checked->utxos_mark == txn.write_mark(state.dbs().utxos.raw());
    prevalidated.checked.reset();
  }
  // When the key-order version returns false it has written nothing, so the body-order version can
  // start from the same state.
  if (!spent_known || !write_utxos_in_key_order(state, txn, header, body, prevalidated))
    write_utxos_in_body_order(state, txn, header, body, prevalidated);
  db([&] {
    state.dbs().tip.put(txn, util::db::UnitKey{}, header.hash());
    state.dbs().height.put(txn, util::db::UnitKey{}, prevalidated.next_height);
  });
  // The checked forest already contains this block, so it is stored as it is. Only a forest read
  // from storage still needs the diff; applying it to the checked one would add the block twice.
  if (checked_forest)
    put_accumulator(state, txn, std::move(*checked_forest));
  else
    apply_to_stored_accumulator(state, txn, prevalidated.accumulator_diff);
  return prevalidated.computed_merkle_root;
}

// Connects a block without earlier check results. It compares the parent and the merkle root and
// refuses game deposits, but does not check signatures, fees, proofs or the header's roots, so the
// block must have passed `validate` beforehand.
MerkleRoot connect(const State& state, WriteTxn& txn, const Header& header, const Body& body) {
  check_parent(state, txn, header);
  if (coinbase_has_game_deposit(body)) throw Error(Error::Kind::GameDepositInCoinbase);
  if (transactions_have_game_deposit(body)) throw Error(Error::Kind::GameDepositsNotActive);
  const auto coinbase_txid = header.compute_coinbase_txid();
  halvern_types::AccumulatorDiff diff;
  for (uint32_t i = 0; i < body.coinbase.outputs.size(); ++i) {
    const Output& output = body.coinbase.outputs[i];
    const outpoint::OutPoint point = outpoint::Coinbase{coinbase_txid, i};
    diff.insert(halvern_types::transaction::output::node_hash(point, output));
    db([&] { state.dbs().utxos.put(txn, OutPointKey(point), output); });
  }
  std::vector<FilledTransaction> filled;
  filled.reserve(body.transactions.size());
  // Outputs are stored as each transaction is handled, so a later transaction can spend an output
  // of an earlier one. The loop must keep body order for that.
  for (const Transaction& tx : body.transactions) {
    const auto txid = tx.txid();
    FilledTransaction entry{.transaction = tx, .spent_utxos = {}};
    entry.spent_utxos.reserve(tx.inputs.size());
    for (uint32_t vin = 0; vin < tx.inputs.size(); ++vin) {
      const auto& [point, leaf] = tx.inputs[vin];
      // The spend goes first so that a missing output fails before the diff changes.
      Output spent = spend(state, txn, point, txid, vin);
      diff.remove(NodeHash::some(leaf));
      entry.spent_utxos.push_back(std::move(spent));
    }
    for (uint32_t vout = 0; vout < tx.outputs.size(); ++vout) {
      const outpoint::OutPoint point = outpoint::Regular{txid, vout};
      diff.insert(halvern_types::transaction::output::node_hash(point, tx.outputs[vout]));
      db([&] { state.dbs().utxos.put(txn, OutPointKey(point), tx.outputs[vout]); });
    }
    filled.push_back(std::move(entry));
  }
  // The root needs the spent outputs, so it is checked after the output writes. On a mismatch
  // those writes are already in `txn`, which must then be dropped.
  const MerkleRoot computed = check_merkle_root(header, body, filled);
  const auto height = state.try_get_height(txn);
  db([&] {
    state.dbs().tip.put(txn, util::db::UnitKey{}, header.hash());
    state.dbs().height.put(txn, util::db::UnitKey{}, height ? *height + 1 : 0);
  });
  apply_to_stored_accumulator(state, txn, diff);
  return computed;
}

// Undoes the tip block by running the steps of connecting backwards. If one transaction spends
// another's output within the block, the later one is undone first and puts the output back, and
// the earlier one then finds it there to delete.
void disconnect_tip(const State& state, WriteTxn& txn, const Header& header, const Body& body) {
  const auto tip = state.try_get_tip(txn);
  if (!tip) throw Error(Error::Kind::NoTip);
  const auto hash = header.hash();
  if (hash != *tip) throw Error::invalid_header({error::InvalidHeader::BlockHashMismatch{*tip, hash}});
  platform::log::debug(kLogTarget, "Got acc");
  halvern_types::AccumulatorDiff diff;
  const auto& dbs = state.dbs();
  for (auto tx = body.transactions.rbegin(); tx != body.transactions.rend(); ++tx) {
    const auto txid = tx->txid();
    // Counts down safely on an unsigned index: with 3 outputs the body sees 2, 1, 0, and with none
    // it is not entered.
    for (uint32_t vout = static_cast<uint32_t>(tx->outputs.size()); vout-- > 0;) {
      const Output& output = tx->outputs[vout];
      // Connecting stores neither an output nor a leaf for a game deposit, so there is nothing to
      // delete, and trying would raise a missing output.
      if (output.content.is_game_deposit()) continue;
      const outpoint::OutPoint point = outpoint::Regular{txid, vout};
      diff.remove(halvern_types::transaction::output::node_hash(point, output));
      if (!db([&] { return dbs.utxos.del(txn, OutPointKey(point)); })) throw Error::no_utxo(point);
    }
    for (auto input = tx->inputs.rbegin(); input != tx->inputs.rend(); ++input) {
      const OutPointKey key(input->first);
      auto spent = db([&] { return dbs.stxos.try_get(txn, key); });
      if (!spent) throw Error::no_stxo(input->first);
      // The leaf comes from the input itself, which carries the hash that connecting removed, so
      // it need not be computed from the restored output.
      diff.insert(NodeHash::some(input->second));
      db([&] {
        dbs.stxos.del(txn, key);
        dbs.utxos.put(txn, key, spent->output);
      });
    }
  }
  const auto coinbase_txid = header.compute_coinbase_txid();
  // The coinbase outputs were added before the transactions', so they are removed last.
  for (uint32_t i = static_cast<uint32_t>(body.coinbase.outputs.size()); i-- > 0;) {
    const outpoint::OutPoint point = outpoint::Coinbase{coinbase_txid, i};
    diff.remove(halvern_types::transaction::output::node_hash(point, body.coinbase.outputs[i]));
    if (!db([&] { return dbs.utxos.del(txn, OutPointKey(point)); })) throw Error::no_utxo(point);
  }
  const auto height = state.try_get_height(txn);
  // A tip was found above, and tip and height are written and deleted together, so a missing
  // height means broken storage, not a bad block.
  if (!height) platform::fatal("Height should not be None");
  db([&] {
    // Parent and height must agree. With a parent at height 7 the tip goes back to the parent and
    // height 6; without one at height 0 both entries are deleted, leaving an empty state. The
    // mixed cases throw.
    if (header.prev_side_hash && *height > 0) {
      dbs.tip.put(txn, util::db::UnitKey{}, *header.prev_side_hash);
      dbs.height.put(txn, util::db::UnitKey{}, *height - 1);
    } else if (!header.prev_side_hash && *height == 0) {
      dbs.tip.del(txn, util::db::UnitKey{});
      dbs.height.del(txn, util::db::UnitKey{});
    } else {
      throw Error(Error::Kind::NoTip);
    }
  });
  apply_to_stored_accumulator(state, txn, diff);
}

}  // namespace halvern::state::block

namespace halvern::state {

// With no payouts and game deposits inactive, the coinbase may claim the fees only, and a
// transaction with a game deposit is refused.
block::PrevalidatedBlock State::prevalidate_block(const Txn& txn, BatchKey key, const Header& header,
                                                  const Body& body) const {
  return block::prevalidate(*this, txn, key, header, body, {}, false);
}

// `payouts` must reappear as the final outputs of the coinbase, and their total raises what the
// coinbase may claim.
block::PrevalidatedBlock State::prevalidate_block_with_payouts(const Txn& txn, BatchKey key, const Header& header,
                                                               const Body& body, std::span<const Output> payouts,
                                                               bool game_deposits_active) const {
  return block::prevalidate(*this, txn, key, header, body, payouts, game_deposits_active);
}

std::pair<uint64_t, MerkleRoot> State::validate_block(const Txn& txn, BatchKey key, const Header& header,
                                                      const Body& body) const {
  return block::validate(*this, txn, key, header, body);
}

// Takes the check results by value because connecting uses them up: the forest is moved out of
// them. A caller that is done with them should move them in.
MerkleRoot State::connect_prevalidated_block(WriteTxn& txn, const Header& header, const Body& body,
                                             block::PrevalidatedBlock prevalidated) const {
  return block::connect_prevalidated(*this, txn, header, body, std::move(prevalidated));
}

MerkleRoot State::connect_block(WriteTxn& txn, const Header& header, const Body& body) const {
  return block::connect(*this, txn, header, body);
}

void State::apply_block(WriteTxn& txn, BatchKey key, const Header& header, const Body& body) const {
  // The argument is evaluated before the call, so all checks pass before the first write. Checks
  // and writes share one transaction with nothing written in between, which is the case the mark
  // comparison is made for.
  connect_prevalidated_block(txn, header, body, prevalidate_block(txn, key, header, body));
}

}  // namespace halvern::state
