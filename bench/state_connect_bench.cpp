// Connecting a block to the chain state: a body of 10,000 one-input transactions on a UTXO set
// of 1,000,000 and of 4,000,000 outputs (one leaf each), through prevalidate,
// connect_prevalidated and the commit in one write transaction; then its disconnection. Besides
// the per-block total it prints, on the same block in the same run:
//   sig_ms               the body's batch signature check alone (verify_authorizations),
//   prevalidate_ms       the checks, signatures included,
//   connect_ms           connect_prevalidated,
//   commit_ms            the commit,
//   bookkeeping_per_sig  (total - sig) / sig: everything but the signature checks, per unit of
//                        them; the goal at 1,000,000 leaves is <= 1.5 (about 1.0 is the floor of
//                        a forest stored as one record),
//   first_total_ms       the first block alone: it writes into pages the store's file never held
//                        and reads the forest into fresh memory,
//   later_total_ms       the mean of the blocks after it, on pages and memory used before,
//   peg_ms               the (empty) two-way peg data the node connects after every block, in
//                        the same transaction, before the commit; not part of the totals.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>

#include <chrono>
#include <memory>
#include <vector>

#include "lib/state/block.hpp"
#include "lib/state/state.hpp"
#include "lib/types/proto/mainchain/two_way_peg_data.hpp"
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
  TempEnv temp{uint64_t{16} << 30};
  State state = State::open(temp.env());
  block::Block block;
  platform::codec::Bytes stored_accumulator;

  explicit Setup(size_t utxos) {
    std::vector<transaction::Output> outputs(utxos);
    std::vector<std::unique_ptr<platform::frost::SigningKey>> keys(kTransactions);
    tbb::parallel_for(size_t{0}, utxos, [&](size_t i) {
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
      AccumulatorDiff diff = AccumulatorDiff::with_capacity(utxos);
      for (size_t i = 0; i < utxos; ++i) diff.insert(leaf(outpoint_of(i), outputs[i]));
      accumulator.apply_diff(std::move(diff));
      auto txn = temp.env().begin_write();
      for (size_t i = 0; i < utxos; ++i)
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
  }
};

// One UTXO set at a time, so that the larger one finds the memory free.
Setup& setup(size_t utxos) {
  static std::unique_ptr<Setup> instance;
  static size_t size = 0;
  if (size != utxos) {
    instance.reset();
    instance = std::make_unique<Setup>(utxos);
    size = utxos;
  }
  return *instance;
}

void BM_ConnectBlock(benchmark::State& bench) {
  Setup& s = setup(static_cast<size_t>(bench.range(0)));
  const auto& header = s.block.header;
  const auto& body = s.block.body;
  double total = 0, prevalidate = 0, connect = 0, peg = 0, commit = 0, disconnect = 0, sig = 0, first = 0;
  const halvern::types::proto::mainchain::TwoWayPegData no_peg_data;
  for (auto _ : bench) {
    auto start = Clock::now();
    auto txn = s.temp.env().begin_write();
    auto prevalidated = s.state.prevalidate_block(txn, kBatchKey, header, body);
    prevalidate += ms_since(start);
    auto t = Clock::now();
    s.state.connect_prevalidated_block(txn, header, body, std::move(prevalidated));
    connect += ms_since(t);
    t = Clock::now();
    s.state.connect_two_way_peg_data(txn, no_peg_data);
    const double peg_ms = ms_since(t);
    peg += peg_ms;
    t = Clock::now();
    txn.commit();
    commit += ms_since(t);
    if (total == 0) first = ms_since(start) - peg_ms;
    total += ms_since(start) - peg_ms;

    bench.PauseTiming();
    // The signature checks alone, on the same block.
    t = Clock::now();
    authorization::verify_authorizations(kBatchKey, body);
    sig += ms_since(t);
    // Back to the state before the block, as the node does it: disconnect, then the archive's
    // accumulator of the parent.
    t = Clock::now();
    auto undo = s.temp.env().begin_write();
    s.state.disconnect_two_way_peg_data(undo, no_peg_data);
    s.state.disconnect_tip(undo, header, body);
    undo.commit();
    disconnect += ms_since(t);
    auto restore = s.temp.env().begin_write();
    s.state.dbs().utreexo_accumulator.put(restore, UnitKey{}, platform::record::from_bytes<Accumulator>(s.stored_accumulator));
    restore.commit();
    bench.ResumeTiming();
  }
  const double n = static_cast<double>(bench.iterations());
  bench.counters["total_ms"] = total / n;
  bench.counters["prevalidate_ms"] = prevalidate / n;
  bench.counters["connect_ms"] = connect / n;
  bench.counters["peg_ms"] = peg / n;
  bench.counters["commit_ms"] = commit / n;
  bench.counters["sig_ms"] = sig / n;
  bench.counters["disconnect_ms"] = disconnect / n;
  bench.counters["bookkeeping_per_sig"] = (total - sig) / sig;
  bench.counters["first_total_ms"] = first;
  bench.counters["later_total_ms"] = n > 1 ? (total - first) / (n - 1) : 0;
}
BENCHMARK(BM_ConnectBlock)->Arg(1'000'000)->Arg(4'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
