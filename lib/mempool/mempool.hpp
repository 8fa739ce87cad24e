// The pool of unconfirmed transactions: three databases of the node's LMDB environment
// (`transactions`: txid → authorized transaction; `spent_utxos`: outpoint in its storage
// encoding → txid of the pooled transaction spending it; `mempool_version`). No outpoint has two
// pooled spenders; removing a transaction removes, breadth-first, every pooled transaction that
// spends its outputs.
//
// `MemPool` is a cheap handle; copies share the databases. It keeps no lock and no cache: every
// operation works inside the caller's transaction and never commits or ends it. A write that
// fails may leave writes behind in the transaction, which the caller then abandons. Validity is
// the caller's business; the pool only refuses double spends and growth beyond its bounds.
// Failures throw `Error`.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/mempool/error.hpp"
#include "lib/util/db/database.hpp"
#include "platform/lmdb/lmdb.hpp"
#include "types/accumulator.hpp"
#include "types/transaction.hpp"
#include "types/version.hpp"

namespace halvern::mempool {

using halvern_types::Accumulator;
using halvern_types::hashes::Txid;
using halvern_types::transaction::Authorized;
using halvern_types::transaction::Transaction;
using halvern_types::transaction::outpoint::OutPoint;

// The pool refuses new transactions once it holds this many, or this many bytes of stored
// transactions (the `transactions` database's pages, at least the transactions' canonical
// bytes). Both keep `regenerate_proofs`, which walks the whole pool per block, bounded.
inline constexpr uint64_t kMaxTransactions = 100'000;
inline constexpr uint64_t kMaxBytes = uint64_t{300} << 20;

// The bounds a pool enforces; the node uses the defaults.
struct Limits {
  uint64_t transactions = kMaxTransactions;
  uint64_t bytes = kMaxBytes;
};

class MemPool {
 public:
  template <class K, class V>
  using Db = util::db::Database<K, V>;

  // Creates or opens `transactions`, `spent_utxos` and `mempool_version` in one write
  // transaction of `env`, applies the version rule (absent: 0.18.6 written; below 0.18:
  // IncompatibleVersion, nothing committed) and commits. DbEnv (opening), Db (version record),
  // DbWrite (commit), IncompatibleVersion.
  static MemPool open(const platform::lmdb::Env& env, Limits limits = {});

  const Db<Txid, Authorized<Transaction>>& transactions() const noexcept { return transactions_; }

  // Stores `transaction` under its txid and records it as the spender of each input, in input
  // order. UtxoDoubleSpent at the first input already spent by a pooled transaction (earlier
  // inputs stay recorded in the abandoned transaction); Full when the pool is at a bound; Db.
  void put(platform::lmdb::WriteTxn& txn, const Authorized<Transaction>& transaction) const;
  // The first `n` pooled transactions (all with `take_all`) in txid order. Db.
  std::vector<Authorized<Transaction>> take(const platform::lmdb::Txn& txn, size_t n) const;
  std::vector<Authorized<Transaction>> take_all(const platform::lmdb::Txn& txn) const;
  // Removes `txid` and, breadth-first, every pooled transaction that spends an output of a
  // removed one. An absent txid is no error. Db.
  void remove(platform::lmdb::WriteTxn& txn, const Txid& txid) const;
  // Replaces every pooled transaction's proof by one against `accumulator`; a transaction whose
  // inputs it no longer holds is removed with its dependants. Db.
  void regenerate_proofs(platform::lmdb::WriteTxn& txn, const Accumulator& accumulator) const;

 private:
  MemPool(Db<Txid, Authorized<Transaction>> transactions, Db<OutPoint, Txid> spent_utxos,
          Db<util::db::UnitKey, halvern_types::Version> version, Limits limits)
      : transactions_(std::move(transactions)),
        spent_utxos_(std::move(spent_utxos)),
        version_(std::move(version)),
        limits_(limits) {}

  Db<Txid, Authorized<Transaction>> transactions_;
  Db<OutPoint, Txid> spent_utxos_;
  Db<util::db::UnitKey, halvern_types::Version> version_;
  Limits limits_;
};

}  // namespace halvern::mempool
