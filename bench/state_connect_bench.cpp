// Connecting a block to the chain state: a body of 10,000 one-input transactions on a UTXO set
// of 1,000,000 outputs, through prevalidate, connect_prevalidated and the commit; then its
// disconnection. Besides the total it prints, measured on the same block in the same run:
//   sig_ms     the body's batch signature check alone,
//   proof_ms   the transactions' Utreexo proof checks alone,
//   forest_ms  the two forest updates (the checks' copy and the stored forest) alone,
//   lmdb_ms    the commit plus the accumulator record's storage decoding (twice) and encoding,
//              the latter two also shown alone (acc_decode2_ms, acc_encode_ms),
//   other_ms   the rest of the connection,
// and `bookkeeping_per_sig`, (total - sig - proof - forest) / sig, whose target is <= 0.3.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>

#include <chrono>
#include <memory>
#include <vector>

#include "lib/state/block.hpp"
#include "lib/state/state.hpp"
#include "lib/util/db/temp_env.hpp"
#include "platform/frost/frost.hpp"
#include "types/authorization/signing.hpp"
#include "types/block/body/memforest.hpp"
#include "types/block/body/merkle_root.hpp"
#include "platform/record/storage.hpp"

namespace {

using namespace halvern_types;
using halvern::state::State;
using halvern::util::db::UnitKey;
using halvern::util::db::testing::TempEnv;
using Clock = std::chrono::steady_clock;

constexpr size_t kUtxos = 1'000'000;
constexpr size_t kTransactions = 10'000;
constexpr uint64_t kValue = 1000, kFee = 10;
const std::array<uint8_t, 32> kBatchKey = {9};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

transaction::outpoint::OutPoint outpoint_of(size_t i) {
  hashes::Hash id{};
  for (size_t b = 0; b < 8; ++b) id[b] = static_cast<uint8_t>(i >> (8 * b));
  id[31] = 0x5a;
  return transaction::outpoint::Regular{hashes::Txid(id), 0};
}

NodeHash leaf(const transaction::outpoint::OutPoint& point, const transaction::Output& output) {
  return transaction::output::node_hash(transaction::output::PointedOutputRef{point, output});
}

// The chain state with its UTXO set and the block that spends the first kTransactions outputs.
struct Setup {
  TempEnv temp{uint64_t{8} << 30};
  State state = State::open(temp.env());
  block::Block block;
  platform::codec::Bytes stored_accumulator;
  // The block's change to the forest, as its checks compute it.
  AccumulatorDiff diff;

  Setup() {
    std::vector<transaction::Output> outputs(kUtxos);
    std::vector<std::unique_ptr<platform::frost::SigningKey>> keys(kTransactions);
    tbb::parallel_for(size_t{0}, kUtxos, [&](size_t i) {
      address::Address::Bytes bytes{};
      for (size_t b = 0; b < 8; ++b) bytes[b] = static_cast<uint8_t>(i >> (8 * b));
      address::Address address(bytes);
      if (i < kTransactions) {
        keys[i] = std::make_unique<platform::frost::SigningKey>(platform::frost::SigningKey::generate());
        address = authorization::get_address(keys[i]->verifying_key());
      }
      outputs[i] = transaction::Output{address, transaction::Amount{kValue}};
    });
    Accumulator accumulator;
    {
      AccumulatorDiff diff = AccumulatorDiff::with_capacity(kUtxos);
      for (size_t i = 0; i < kUtxos; ++i) diff.insert(leaf(outpoint_of(i), outputs[i]));
      accumulator.apply_diff(std::move(diff));
      auto txn = temp.env().begin_write();
      for (size_t i = 0; i < kUtxos; ++i)
        state.dbs().utxos.put(txn, transaction::outpoint::OutPointKey(outpoint_of(i)), outputs[i]);
      state.dbs().utreexo_accumulator.put(txn, UnitKey{}, accumulator);
      txn.commit();
      stored_accumulator = platform::record::to_bytes(accumulator);
    }

    std::vector<transaction::Authorized<transaction::Transaction>> txs(kTransactions);
    std::vector<transaction::FilledTransaction> filled(kTransactions);
    tbb::parallel_for(size_t{0}, kTransactions, [&](size_t i) {
      auto& tx = txs[i];
      const auto point = outpoint_of(i);
      tx.transaction.inputs = {{point, leaf(point, outputs[i]).bytes()}};
      tx.transaction.proof = accumulator.prove(std::vector{leaf(point, outputs[i])});
      tx.transaction.outputs = {transaction::Output{outputs[i].address, transaction::Amount{kValue - kFee}}};
      tx.authorizations = {{keys[i]->verifying_key(),
                            authorization::sign(platform::frost::os_random, *keys[i], tx.transaction)}};
      filled[i] = {tx.transaction, {outputs[i]}};
    });
    block.body = block::body::Body::make(
        txs, block::coinbase::Coinbase{.memo = {}, .outputs = {transaction::Output{outputs[0].address,
                                                                                   transaction::Amount{kTransactions * kFee}}}});
    block.header.merkle_root = block::body::compute_merkle_root(block.body.coinbase, filled);
    block::body::modify_memforest(block.header.compute_coinbase_txid(), block.body.coinbase.outputs, filled,
                                  accumulator);
    block.header.roots = accumulator.get_roots();
    auto txn = temp.env().begin_read();
    diff = state.prevalidate_block(txn, kBatchKey, block.header, block.body).accumulator_diff;
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

void BM_ConnectBlock(benchmark::State& bench) {
  Setup& s = setup();
  const auto& header = s.block.header;
  const auto& body = s.block.body;
  double total = 0, prevalidate = 0, commit = 0, disconnect = 0, sig = 0, proof = 0, forest = 0, decode = 0, encode = 0;
  for (auto _ : bench) {
    auto start = Clock::now();
    auto txn = s.temp.env().begin_write();
    auto prevalidated = s.state.prevalidate_block(txn, kBatchKey, header, body);
    prevalidate += ms_since(start);
    s.state.connect_prevalidated_block(txn, header, body, std::move(prevalidated));
    const auto commit_start = Clock::now();
    txn.commit();
    commit += ms_since(commit_start);
    total += ms_since(start);

    bench.PauseTiming();
    // The same work piece by piece, on the same block.
    auto t = Clock::now();
    authorization::verify_authorizations(kBatchKey, body);
    sig += ms_since(t);
    {
      t = Clock::now();
      Accumulator before = platform::record::from_bytes<Accumulator>(s.stored_accumulator);
      Accumulator again = platform::record::from_bytes<Accumulator>(s.stored_accumulator);
      decode += ms_since(t);
      t = Clock::now();
      for (const auto& tx : body.transactions) {
        const std::vector leaves = {NodeHash::some(tx.inputs[0].second)};
        benchmark::DoNotOptimize(before.verify(tx.proof, leaves));
      }
      proof += ms_since(t);
      t = Clock::now();
      before.apply_diff(s.diff);
      again.apply_diff(s.diff);
      forest += ms_since(t);
      t = Clock::now();
      benchmark::DoNotOptimize(platform::record::to_bytes(before));
      encode += ms_since(t);
    }
    // Back to the state before the block, as the node does it: disconnect, then the archive's
    // accumulator of the parent.
    t = Clock::now();
    auto undo = s.temp.env().begin_write();
    s.state.disconnect_tip(undo, header, body);
    undo.commit();
    disconnect += ms_since(t);
    auto restore = s.temp.env().begin_write();
    s.state.dbs().utreexo_accumulator.put(restore, UnitKey{}, platform::record::from_bytes<Accumulator>(s.stored_accumulator));
    restore.commit();
    bench.ResumeTiming();
  }
  const double n = static_cast<double>(bench.iterations());
  const double codec = decode + encode;
  const double lmdb = commit + codec;
  bench.counters["total_ms"] = total / n;
  bench.counters["prevalidate_ms"] = prevalidate / n;
  bench.counters["sig_ms"] = sig / n;
  bench.counters["proof_ms"] = proof / n;
  bench.counters["forest_ms"] = forest / n;
  bench.counters["lmdb_ms"] = lmdb / n;
  bench.counters["commit_ms"] = commit / n;
  bench.counters["acc_decode2_ms"] = decode / n;
  bench.counters["acc_encode_ms"] = encode / n;
  bench.counters["other_ms"] = (total - sig - proof - forest - lmdb) / n;
  bench.counters["disconnect_ms"] = disconnect / n;
  bench.counters["bookkeeping_per_sig"] = (total - sig - proof - forest) / sig;
}
BENCHMARK(BM_ConnectBlock)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
