// LMDB in one transaction: the library's own put and get against the typed database layer on
// the same records: 37-byte keys (the size of an outpoint key) in random order and 40-byte
// values, 100,000 per transaction, in environments opened with the node's flags.
// Reference on this workplace: raw put 537 k/s, raw get 659 k/s.
#include <benchmark/benchmark.h>
#include <lmdb.h>

#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "lib/util/db/database.hpp"
#include "lib/util/db/temp_env.hpp"
#include "platform/lmdb/test_support.hpp"

namespace {

using halvern::util::db::Database;
using Key = std::array<uint8_t, 37>;

// The four fields hold 20 + 8 + 8 + 4 = 40 bytes, while the struct itself may be larger because of
// alignment padding. Both sides of the comparison get their records from this type, so a field
// added here changes the workload of the raw and the typed runs alike.
struct Value {
  std::array<uint8_t, 20> address{};
  uint64_t sats = 0;
  uint64_t fee = 0;
  uint32_t height = 0;
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("address", self.address);
    v("sats", self.sats);
    v("fee", self.fee);
    v("height", self.height);
  }
};
using Records = Database<Key, Value>;

constexpr size_t kRecords = 100'000;
constexpr uint64_t kMapSize = uint64_t{1} << 30;

// Built once, on the first call, and shared by all the benchmarks. The fixed seed repeats the same
// keys in the same order on every run, and puts and gets both walk them in that order.
const std::vector<Key>& keys() {
  static const std::vector<Key> all = [] {
    std::mt19937_64 rng(7);
    std::vector<Key> out(kRecords);
    for (auto& k : out)
      for (auto& b : k) b = static_cast<uint8_t>(rng());
    return out;
  }();
  return all;
}

// Depends on i alone, so the raw and typed databases hold equal records. The address byte wraps at
// 256: i = 300 gives bytes of 44, sats 300,000 and height 300, with fee left at 0.
Value value_for(size_t i) {
  Value v;
  v.address.fill(static_cast<uint8_t>(i));
  v.sats = i * 1000;
  v.height = static_cast<uint32_t>(i);
  return v;
}

// LMDB returns 0 on success, so any other code ends the program, including MDB_NOTFOUND from a get
// whose key was never stored.
void check(int rc) {
  if (rc) std::abort();
}

// The library used directly, as the reference.
class RawEnv {
 public:
  RawEnv() {
    check(mdb_env_create(&env_));
    // The map size and the database limit must be set between create and open; without a limit
    // above zero, the named database below could not be opened.
    check(mdb_env_set_mapsize(env_, kMapSize));
    check(mdb_env_set_maxdbs(env_, 2));
    check(mdb_env_open(env_, dir_.path().c_str(), platform::lmdb::testing::kNodeFlags, 0600));
    MDB_txn* txn;
    check(mdb_txn_begin(env_, nullptr, 0, &txn));
    check(mdb_dbi_open(txn, "records", MDB_CREATE, &dbi_));
    // The handle becomes usable by later transactions only once the one that opened it commits; an
    // abort would close it.
    check(mdb_txn_commit(txn));
    // Encoded ahead of time, so put_all times the library's work and not the encoding. The typed
    // put builds and encodes its values inside the loop.
    for (size_t i = 0; i < kRecords; ++i) values_.push_back(platform::record::to_bytes(value_for(i)));
  }
  // Members are destroyed after this body, so the environment is closed while dir_ still exists.
  ~RawEnv() { mdb_env_close(env_); }

  // Puts every record in one write transaction, then commits or aborts it.
  void put_all(bool commit) {
    MDB_txn* txn;
    check(mdb_txn_begin(env_, nullptr, 0, &txn));
    for (size_t i = 0; i < kRecords; ++i) {
      // MDB_val holds a non-const pointer, hence the cast; mdb_put only reads the key.
      MDB_val k{keys()[i].size(), const_cast<uint8_t*>(keys()[i].data())};
      MDB_val v{values_[i].size(), values_[i].data()};
      check(mdb_put(txn, dbi_, &k, &v, 0));
    }
    // After an abort the database is empty again, so each timed iteration inserts new records
    // instead of overwriting old ones.
    if (commit)
      check(mdb_txn_commit(txn));
    else
      mdb_txn_abort(txn);
  }

  // Gets every record in one read transaction; returns the sum of the value sizes.
  size_t get_all() {
    MDB_txn* txn;
    check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn));
    size_t total = 0;
    for (const Key& key : keys()) {
      MDB_val k{key.size(), const_cast<uint8_t*>(key.data())}, v;
      // v then points into the memory map and stays valid only until the transaction ends; just
      // its size is read.
      check(mdb_get(txn, dbi_, &k, &v));
      total += v.mv_size;
    }
    mdb_txn_abort(txn);
    return total;
  }

 private:
  platform::lmdb::testing::TempDir dir_{"quorvel-bench"};
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
  std::vector<halvern::util::db::Bytes> values_;
};

struct TypedEnv {
  halvern::util::db::testing::TempEnv temp{kMapSize, 2};
  // Uses temp, so it must stay declared after it.
  Records db = [&] {
    auto txn = temp.env().begin_write();
    auto created = Records::create(txn, "records");
    txn.commit();
    return created;
  }();

  void put_all(bool commit) {
    auto txn = temp.env().begin_write();
    for (size_t i = 0; i < kRecords; ++i) db.put(txn, keys()[i], value_for(i));
    if (commit) txn.commit();
  }
  uint64_t get_all() {
    auto txn = temp.env().begin_read();
    uint64_t total = 0;
    // get returns a decoded record, so this side pays for decoding, which the raw loop does not.
    for (const Key& key : keys()) total += db.get(txn, key).sats;
    return total;
  }
};

void BM_RawPut(benchmark::State& state) {
  RawEnv env;
  for (auto _ : state) env.put_all(false);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
}

void BM_TypedPut(benchmark::State& state) {
  TypedEnv env;
  for (auto _ : state) env.put_all(false);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
}

void BM_RawGet(benchmark::State& state) {
  RawEnv env;
  // Committed before the timed loop, since the read transactions see only committed records.
  env.put_all(true);
  for (auto _ : state) benchmark::DoNotOptimize(env.get_all());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
}

void BM_TypedGet(benchmark::State& state) {
  TypedEnv env;
  env.put_all(true);
  for (auto _ : state) benchmark::DoNotOptimize(env.get_all());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
}

BENCHMARK(BM_RawPut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypedPut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawGet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypedGet)->Unit(benchmark::kMillisecond);

}  // namespace
