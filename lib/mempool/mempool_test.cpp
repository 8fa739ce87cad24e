/*
 * Checks the pool against temporary database environments, from opening through admission, ordered
 * reads and cascading removal to proof regeneration. Transactions are built from made-up confirmed
 * coins or from outputs of other transactions. The fixture's `put` commits while `put_error` lets
 * its write transaction go, so a test can show that a refusal leaves nothing behind. The bounds
 * and version tests make their own environments, since they need other limits or open the pool
 * twice.
 */
#include "lib/mempool/mempool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "lib/state/test_support.hpp"
#include "lib/util/db/temp_env.hpp"

namespace halvern::mempool {
namespace {

using halvern_types::hashes::Hash;
using halvern_types::transaction::Output;
using state::testing::Coin;
using state::testing::leaf_of;
using state::testing::value_output;
namespace outpoint = halvern_types::transaction::outpoint;
using Tx = Authorized<Transaction>;

// A confirmed output `n`.
Coin coin(uint8_t n) {
  // `n` goes into the txid, the output index and the value, so different numbers give different
  // outpoints: coin(2) is output 2 with value 1002.
  return {outpoint::Regular{Txid(Hash{0xc0, n}), n}, value_output(halvern_types::address::Address{}, 1000u + n)};
}
// Output `vout` of the pooled transaction `tx`.
Coin output_of(const Tx& tx, uint32_t vout) {
  // `at` throws when the transaction has no such output, so a wrongly wired test fails here rather
  // than spending an output that does not exist.
  return {outpoint::Regular{tx.transaction.txid(), vout}, tx.transaction.outputs.at(vout)};
}
// A transaction spending `coins` into `outputs` outputs (no authorizations: the pool does not
// judge validity).
Tx spend(const std::vector<Coin>& coins, uint32_t outputs = 1, uint64_t salt = 0) {
  Tx tx;
  // The leaf comes from the same `leaf_of` that the proof test uses to fill its accumulator; the
  // two must agree for an input to be provable.
  for (const Coin& c : coins) tx.transaction.inputs.emplace_back(c.outpoint, leaf_of(c.outpoint, c.output).bytes());
  // `salt` shifts the output values, so transactions spending the same coins can still differ: the
  // first output is worth 10 without it and 17 with a salt of 7.
  for (uint32_t i = 0; i < outputs; ++i)
    tx.transaction.outputs.push_back(value_output(halvern_types::address::Address{}, 10 + i + salt));
  return tx;
}

class MemPoolTest : public ::testing::Test {
 protected:
  explicit MemPoolTest(Limits limits = {}) : pool_(MemPool::open(temp_.env(), limits)) {}

  void put(const std::vector<Tx>& txs) {
    auto txn = temp_.env().begin_write();
    for (const Tx& tx : txs) pool_.put(txn, tx);
    txn.commit();
  }
  std::vector<Txid> pooled() {
    auto txn = temp_.env().begin_read();
    std::vector<Txid> out;
    for (const Tx& tx : pool_.take_all(txn)) out.push_back(tx.transaction.txid());
    return out;
  }
  // Never commits, even when every `put` succeeds, so the pool is unchanged after the call
  // whatever the result.
  std::optional<Error> put_error(const std::vector<Tx>& txs) {
    auto txn = temp_.env().begin_write();
    try {
      for (const Tx& tx : txs) pool_.put(txn, tx);
    } catch (const Error& e) {
      return e;
    }
    return std::nullopt;
  }

  // Declared before `pool_` because members are initialised in declaration order and the pool is
  // opened on this environment.
  util::db::testing::TempEnv temp_{uint64_t{64} << 20};
  MemPool pool_;
};

std::vector<Txid> ids(std::vector<Tx> txs) {
  std::vector<Txid> out;
  for (const Tx& tx : txs) out.push_back(tx.transaction.txid());
  return out;
}

TEST_F(MemPoolTest, TakeHandsOutTransactionsInTxidOrder) {
  std::vector<Tx> txs;
  for (uint8_t i = 0; i < 5; ++i) txs.push_back(spend({coin(i)}));
  put(txs);
  std::vector<Txid> sorted = ids(txs);
  // LMDB by default iterates keys in byte order, so the expected sequence is the txids sorted by
  // their bytes, not the order of insertion.
  std::ranges::sort(sorted, {}, [](const Txid& t) { return t.as_bytes(); });
  auto txn = temp_.env().begin_read();
  EXPECT_TRUE(pool_.take(txn, 0).empty());
  EXPECT_EQ(ids(pool_.take(txn, 2)), std::vector<Txid>(sorted.begin(), sorted.begin() + 2));
  // Asking for 99 of 5 transactions gives all five; a count beyond the pool's size is no error.
  EXPECT_EQ(ids(pool_.take(txn, 99)), sorted);
  EXPECT_EQ(pool_.take_all(txn), pool_.take(txn, 5));
}

TEST_F(MemPoolTest, ASecondSpenderIsRefused) {
  const Tx a = spend({coin(1), coin(2)});
  put({a});
  struct Case {
    std::string name;
    Tx tx;
  };
  // The first case fails only at its second input, after coin 3 has been recorded; the last fails
  // at once, on coin 1, which its own pooled copy already spends.
  const Case cases[] = {
      {"second input spent by a pooled transaction", spend({coin(3), coin(2)})},
      {"the same outpoint twice in one transaction", spend({coin(4), coin(4)})},
      {"a pooled transaction again", a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = put_error({c.tx});
    // Stops the test on a missing error, since the lines after it dereference the optional.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Error::Kind::UtxoDoubleSpent);
    EXPECT_STREQ(error->what(), "can't add transaction, utxo double spent");
  }
  // Nothing of the refused transactions survives their abandoned write transactions.
  EXPECT_EQ(pooled(), ids({a}));
  // The refused attempts had recorded coins 3 and 4 before failing, so this succeeds only if those
  // entries were dropped with their transactions.
  put({spend({coin(3), coin(4)})});
}

TEST_F(MemPoolTest, RemovingATransactionRemovesItsDependantsBreadthFirst) {
  // A chain of a, b and c, with d on an unrelated coin as the one that must survive.
  const Tx a = spend({coin(1)}, 2);
  const Tx b = spend({output_of(a, 0), output_of(a, 1)});  // queued twice, removed once
  const Tx c = spend({output_of(b, 0)});
  const Tx d = spend({coin(2)});
  put({a, b, c, d});
  {
    auto txn = temp_.env().begin_write();
    pool_.remove(txn, a.transaction.txid());
    pool_.remove(txn, Txid(Hash{0xee}));  // not pooled: no error
    txn.commit();
  }
  EXPECT_EQ(pooled(), ids({d}));
  // The spent-outpoint index went with them: every outpoint they spent can be spent again.
  put({spend({coin(1)}, 1, 7), spend({output_of(a, 0), output_of(a, 1)}, 1, 7), spend({output_of(b, 0)}, 1, 7)});
}

TEST_F(MemPoolTest, RegeneratingProofsEvictsUnprovableTransactionsWithDependants) {
  const Tx a = spend({coin(1)});
  const Tx d = spend({coin(2), coin(3)});  // coin 3 is no longer in the accumulator
  const Tx e = spend({output_of(d, 0)});
  put({a, d, e});
  Accumulator accumulator;
  halvern_types::AccumulatorDiff diff;
  // Coin 3 is left out, so d cannot be proved although its coin 2 is present. The output that e
  // spends is missing too, so e goes either on its own account or along with d, depending on which
  // txid is visited first. Coin 9 belongs to no pooled transaction.
  for (uint8_t n : {1, 2, 9}) diff.insert(leaf_of(coin(n).outpoint, coin(n).output));
  accumulator.apply_diff(std::move(diff));
  {
    auto txn = temp_.env().begin_write();
    pool_.regenerate_proofs(txn, accumulator);
    txn.commit();
  }
  EXPECT_EQ(pooled(), ids({a}));
  auto txn = temp_.env().begin_read();
  const Tx stored = pool_.take_all(txn).at(0);
  const std::array leaves{leaf_of(coin(1).outpoint, coin(1).output)};
  EXPECT_EQ(stored.transaction.proof, accumulator.prove(leaves));
  EXPECT_TRUE(accumulator.verify(stored.transaction.proof, leaves));
}

TEST(MemPoolBoundsTest, APoolAtABoundRefusesNewTransactions) {
  struct Case {
    std::string name;
    Limits limits;
    size_t admitted;
  };
  // With a byte limit of 1 the still empty database is under the bound and admits one transaction,
  // whose storage then exceeds it.
  const Case cases[] = {
      {"transaction count", Limits{.transactions = 3, .bytes = kMaxBytes}, 3},
      {"stored bytes", Limits{.transactions = kMaxTransactions, .bytes = 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    util::db::testing::TempEnv temp;
    const MemPool pool = MemPool::open(temp.env(), c.limits);
    auto txn = temp.env().begin_write();
    for (uint8_t i = 0; i < c.admitted; ++i) pool.put(txn, spend({coin(i)}));
    try {
      // Full is thrown before `put` writes anything, so the same write transaction can be used
      // further below. Coin 200 is unspent, which leaves the bound as the only ground for refusal.
      pool.put(txn, spend({coin(200)}));
      ADD_FAILURE() << "admitted beyond the bound";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Full);
      EXPECT_NE(std::string(e.what()).find("can't add transaction, mempool full"), std::string::npos) << e.what();
    }
    // Room made by a removal admits again.
    pool.remove(txn, spend({coin(0)}).transaction.txid());
    EXPECT_NO_THROW(pool.put(txn, spend({coin(201)}))) << c.name;
  }
  EXPECT_EQ(kMaxTransactions, 100'000u);
  EXPECT_EQ(kMaxBytes, 300u * 1024 * 1024);
}

TEST(MemPoolOpenTest, VersionRule) {
  util::db::testing::TempEnv temp;
  MemPool::open(temp.env());
  {
    auto txn = temp.env().begin_write();
    auto version =
        util::db::Database<util::db::UnitKey, halvern_types::Version>::create(txn, "mempool_version");
    EXPECT_EQ(version.get(txn, {}), (halvern_types::Version{0, 18, 6}));
    // Rewrites the stored version to one below the 0.18.0 minimum; it must be committed before the
    // second open can see it, and LMDB allows only one write transaction at a time.
    version.put(txn, {}, halvern_types::Version{0, 17, 9});
    txn.commit();
  }
  try {
    MemPool::open(temp.env());
    ADD_FAILURE() << "opened an incompatible pool";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::IncompatibleVersion);
    EXPECT_EQ(std::string(e.what()),
              "Incompatible DB version (0.17.9). Please clear the DB (`" + temp.dir().string() + "`) and re-sync");
  }
}

}  // namespace
}  // namespace halvern::mempool
