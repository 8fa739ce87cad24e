// Two costs that bound a block's connection in the node:
//   RegenerateProofs: refreshing the proofs of a pool of 10,000 one-input transactions after a
//     block that spent 1,000 of their inputs (1,000 evictions, 9,000 new proofs);
//   CollectWithdrawalBundle: collecting the next bundle from 1,000,000 unspent outputs of which
//     10,000 are withdrawals to 10,000 mainchain addresses.
// Each iteration works in a write transaction that is then abandoned, so the state is the same
// every time.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "lib/mempool/mempool.hpp"
#include "lib/state/two_way_peg_data/two_way_peg_data.hpp"
#include "lib/util/db/temp_env.hpp"
#include "platform/bitcoin/address.hpp"

namespace {

using namespace halvern_types;
using halvern::util::db::testing::TempEnv;

// kPool must stay a multiple of kSpent: the setup steps by 10,000 / 1,000 = 10 to pick exactly
// 1,000 inputs.
constexpr size_t kPool = 10'000, kSpent = 1'000;
constexpr size_t kUtxos = 1'000'000, kWithdrawals = 10'000;

// Writes i into the first eight bytes, lowest byte first, so different indexes give different
// outpoints: 300 becomes 0x2c, 0x01 and then zeros. The fixed last byte keeps the id for i = 0
// from being all zero.
transaction::outpoint::OutPoint outpoint_of(size_t i) {
  hashes::Hash id{};
  for (size_t b = 0; b < 8; ++b) id[b] = static_cast<uint8_t>(i >> (8 * b));
  id[31] = 0x5a;
  return transaction::outpoint::Regular{hashes::Txid(id), 0};
}

transaction::Output value(uint64_t sats) { return {address::Address{}, transaction::output::content::Content(sats)}; }

// The hash covers the outpoint and the output together, so a leaf can be found again only with the
// same index and the same amount.
NodeHash leaf(const transaction::outpoint::OutPoint& point, const transaction::Output& output) {
  return transaction::output::node_hash(transaction::output::PointedOutputRef{point, output});
}

struct PoolSetup {
  TempEnv temp{uint64_t{2} << 30};
  halvern::mempool::MemPool pool = halvern::mempool::MemPool::open(temp.env());
  Accumulator accumulator;

  // Fills the pool and collects one leaf per transaction input, adds the leaves to the
  // accumulator, then removes the spent ones. The accumulator is thus already past the block while
  // the stored pool still holds all 10,000 transactions.
  PoolSetup() {
    AccumulatorDiff inserted;
    auto txn = temp.env().begin_write();
    for (size_t i = 0; i < kPool; ++i) {
      const auto point = outpoint_of(i);
      const auto output = value(1000 + i);
      inserted.insert(leaf(point, output));
      transaction::Authorized<transaction::Transaction> tx;
      tx.transaction.inputs.emplace_back(point, leaf(point, output).bytes());
      // Each transaction spends 1000 + i and pays out 900 + i, leaving a fee of 100.
      tx.transaction.outputs.push_back(value(900 + i));
      pool.put(txn, tx);
    }
    txn.commit();
    accumulator.apply_diff(std::move(inserted));
    // The block spends the inputs of every tenth pooled transaction.
    AccumulatorDiff spent;
    // The amount must repeat the 1000 + i used at insertion, or the hash would name a leaf that
    // was never added.
    for (size_t i = 0; i < kPool; i += kPool / kSpent) spent.remove(leaf(outpoint_of(i), value(1000 + i)));
    accumulator.apply_diff(std::move(spent));
  }
};

void RegenerateProofs(benchmark::State& st) {
  // Built on the first call only, outside the timed loop, and reused by later calls.
  static const auto setup = std::make_unique<PoolSetup>();
  for (auto _ : st) {
    auto txn = setup->temp.env().begin_write();
    setup->pool.regenerate_proofs(txn, setup->accumulator);
    st.PauseTiming();
    // Emptying the pool counts the survivors, which must be 10,000 - 1,000 = 9,000. It runs with
    // the timer paused, and the abort below undoes both it and the evictions.
    if (setup->pool.take_all(txn).size() != kPool - kSpent) st.SkipWithError("wrong evictions");
    txn.abort();
    st.ResumeTiming();
  }
  st.counters["pool"] = kPool;
  st.counters["evicted"] = kSpent;
}
BENCHMARK(RegenerateProofs)->Unit(benchmark::kMillisecond)->Iterations(5);

struct UtxoSetup {
  TempEnv temp{uint64_t{4} << 30};
  halvern::state::State state = halvern::state::State::open(temp.env());

  UtxoSetup() {
    auto txn = temp.env().begin_write();
    for (size_t i = 0; i < kUtxos; ++i) {
      transaction::Output output = value(1000);
      // 1,000,000 / 10,000 = 100, so every hundredth output is a withdrawal and the others are
      // plain values of 1000.
      if (i % (kUtxos / kWithdrawals) == 0) {
        platform::codec::Bytes script{0x76, 0xa9, 0x14};
        // The first eight of these 20 bytes carry i and the rest are 3, which gives each
        // withdrawal an address of its own; otherwise they would all pay the same one.
        for (size_t b = 0; b < 20; ++b) script.push_back(static_cast<uint8_t>(b < 8 ? i >> (8 * b) : 3));
        script.insert(script.end(), {0x88, 0xac});
        output.content = transaction::output::content::Withdrawal{
            .value = 5000, .main_fee = 10 + i % 97,
            .main_address = platform::bitcoin::Address::from_script(platform::bitcoin::Script(script),
                                                                    platform::bitcoin::Network::Mainnet)};
      }
      state.dbs().utxos.put(txn, transaction::outpoint::OutPointKey(outpoint_of(i)), output);
    }
    txn.commit();
  }
};

void CollectWithdrawalBundle(benchmark::State& st) {
  static const auto setup = std::make_unique<UtxoSetup>();
  size_t payouts = 0;
  for (auto _ : st) {
    // A read transaction is enough because collecting gets no means to write through it, so each
    // iteration sees the same outputs.
    auto txn = setup->temp.env().begin_read();
    auto bundle = halvern::state::two_way_peg_data::collect_withdrawal_bundle(setup->state, txn, 100);
    // Leaves two of the bundle transaction's outputs out of the count, and reports 0 when no
    // bundle was produced.
    payouts = bundle ? bundle->tx.output.size() - 2 : 0;
    benchmark::DoNotOptimize(bundle);
  }
  st.counters["utxos"] = kUtxos;
  st.counters["withdrawals"] = kWithdrawals;
  st.counters["payouts"] = static_cast<double>(payouts);
}
// The fixed count stops the library from choosing its own number of iterations.
BENCHMARK(CollectWithdrawalBundle)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
