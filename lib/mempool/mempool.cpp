/*
 * Keeps two indexes in step: a pooled transaction has a `spent_utxos` entry for each input,
 * written by `put` before the transaction itself and deleted with it by `remove`. The reverse
 * index serves both to refuse a second spender and to find dependants, so `regenerate_proofs`
 * evicts through `remove` rather than deleting directly. Storage errors leave as the pool's own
 * `Error`, with separate kinds for opening and committing.
 */
#include "lib/mempool/mempool.hpp"

#include <deque>
#include <utility>

#include "lib/state/error.hpp"
#include "lib/types/version.hpp"
#include "lib/util/db/txn.hpp"
#include "lib/util/db/version.hpp"
#include "platform/log/log.hpp"
#include "types/error/utreexo.hpp"

namespace halvern::mempool {

namespace {

constexpr std::string_view kLogTarget = "halvern::mempool";
constexpr halvern_types::Version kMinimumVersion{0, 18, 0};

// Runs `f`; a storage failure becomes Db, transparent over it (nested over its cause, so a
// rendered chain shows its text once).
template <class F>
decltype(auto) db(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const util::db::Error& e) {
    state::error::rethrow_transparent(Error::transparent(Error::Kind::Db, e));
  }
}

constexpr auto db_env = [] { return Error(Error::Kind::DbEnv); };

}  // namespace

MemPool MemPool::open(const platform::lmdb::Env& env, Limits limits) {
  auto txn = util::db::begin_write(env, db_env);
  // The tag argument carries only a type, so the key and value types used to create a database
  // follow the field it will be moved into.
  auto create = [&]<class D>(std::type_identity<D>, std::string_view name) {
    return platform::converted<platform::lmdb::Error>([&] { return D::create(txn, name); }, db_env);
  };
  auto transactions = create(std::type_identity<decltype(transactions_)>{}, "transactions");
  auto spent = create(std::type_identity<decltype(spent_utxos_)>{}, "spent_utxos");
  auto version = create(std::type_identity<decltype(version_)>{}, "mempool_version");
  try {
    // Checked before the commit, so a refusal leaves the databases just created uncommitted. `db`
    // converts only `util::db::Error`; the handler below relies on IncompatibleVersion not being
    // one.
    db([&] { util::db::check_version(version, txn, types::VERSION, kMinimumVersion); });
  } catch (const util::db::IncompatibleVersion& e) {
    throw Error::incompatible_version({e.major_version(), e.minor_version(), e.patch_version()}, e.db_path());
  }
  util::db::commit(txn, [] { return Error(Error::Kind::DbWrite); });
  return MemPool(std::move(transactions), std::move(spent), std::move(version), limits);
}

void MemPool::put(platform::lmdb::WriteTxn& txn, const Authorized<Transaction>& transaction) const {
  const Txid txid = transaction.transaction.txid();
  platform::log::debug(kLogTarget, "adding transaction " + txid.to_string() + " to mempool");
  // `stat` works on the raw handle and fails with the LMDB layer's error, which `db` does not
  // catch, hence the conversion by hand.
  const auto size = [&] {
    try {
      return txn.stat(transactions_.raw());
    } catch (const platform::lmdb::Error& e) {
      state::error::rethrow_transparent(Error::transparent(Error::Kind::Db, e));
    }
  }();
  // The sizes are those before this insertion: with a limit of 3, the third transaction sees 2
  // entries and goes in, the fourth sees 3 and is refused. The last one admitted may carry the
  // pool past the byte limit.
  if (size.entries >= limits_.transactions || size.bytes >= limits_.bytes)
    throw Error::full(size.entries, size.bytes, limits_.transactions, limits_.bytes);
  // Checking and recording in the same pass also catches an outpoint listed twice in one
  // transaction, since the second visit finds the first one's entry.
  for (const auto& [outpoint, leaf] : transaction.transaction.inputs) {
    if (db([&] { return spent_utxos_.contains(txn, outpoint); })) throw Error(Error::Kind::UtxoDoubleSpent);
    db([&] { spent_utxos_.put(txn, outpoint, txid); });
  }
  db([&] { transactions_.put(txn, txid, transaction); });
}

std::vector<Authorized<Transaction>> MemPool::take(const platform::lmdb::Txn& txn, size_t n) const {
  std::vector<Authorized<Transaction>> out;
  if (n == 0) return out;
  db([&] {
    auto iter = transactions_.iter(txn);
    while (out.size() < n) {
      auto item = iter.next();
      if (!item) break;
      out.push_back(std::move(item->second));
    }
  });
  return out;
}

std::vector<Authorized<Transaction>> MemPool::take_all(const platform::lmdb::Txn& txn) const {
  return take(txn, SIZE_MAX);
}

void MemPool::remove(platform::lmdb::WriteTxn& txn, const Txid& txid) const {
  std::deque<Txid> queue{txid};
  while (!queue.empty()) {
    const Txid current = queue.front();
    queue.pop_front();
    // A dependant spending two outputs of one transaction is queued twice; its second lookup finds
    // nothing and is skipped.
    const auto found = db([&] { return transactions_.try_get(txn, current); });
    if (!found) continue;
    for (const auto& [outpoint, leaf] : found->transaction.inputs) db([&] { spent_utxos_.del(txn, outpoint); });
    db([&] { transactions_.del(txn, current); });
    const auto outputs = static_cast<uint32_t>(found->transaction.outputs.size());
    for (uint32_t vout = 0; vout < outputs; ++vout) {
      const OutPoint spent = halvern_types::transaction::outpoint::Regular{current, vout};
      // These entries belong to the dependants, so they are still there after `current` is
      // deleted; each goes when its spender is dequeued.
      if (auto spender = db([&] { return spent_utxos_.try_get(txn, spent); })) queue.push_back(*spender);
    }
  }
}

void MemPool::regenerate_proofs(platform::lmdb::WriteTxn& txn, const Accumulator& accumulator) const {
  // The txids are collected first because the loop below rewrites and deletes entries of the
  // database being iterated.
  std::vector<Txid> txids;
  db([&] {
    for (const auto& [txid, tx] : transactions_.iter(txn)) txids.push_back(txid);
  });
  for (const Txid& txid : txids) {
    auto found = db([&] { return transactions_.try_get(txn, txid); });
    if (!found) continue;  // removed with an earlier transaction of this walk
    std::vector<halvern_types::NodeHash> leaves;
    leaves.reserve(found->transaction.inputs.size());
    for (const auto& [outpoint, leaf] : found->transaction.inputs) leaves.push_back(halvern_types::NodeHash::some(leaf));
    try {
      found->transaction.proof = accumulator.prove(leaves);
    } catch (const halvern_types::error::Utreexo&) {
      platform::log::debug(kLogTarget, "evicting mempool transaction " + txid.to_string() +
                                           ": inputs no longer in accumulator");
      remove(txn, txid);
      continue;
    }
    // Written straight to the database: `put` would find the transaction's own inputs recorded and
    // refuse it as a double spend.
    db([&] { transactions_.put(txn, txid, *found); });
  }
}

}  // namespace halvern::mempool
