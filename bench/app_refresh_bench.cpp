// The wallet refresh over 100,000 wallet outputs on 500 addresses that the chain state also
// lists as unspent, beside one read transaction scanning those entries of the chain state's
// UTXO table (target: the refresh within 3 times the scan). Also a refresh that takes in 1,000
// new outputs. The node follows no enforcer: its channel points at a closed port.
#include <benchmark/benchmark.h>

#include <memory>
#include <set>
#include <vector>

#include "app/app/app.hpp"
#include "lib/node/node.hpp"
#include "lib/wallet/wallet.hpp"
#include "platform/lmdb/test_support.hpp"
#include "platform/log/outputs.hpp"

namespace {

using namespace halvern_types;
using quorvel_node::app::Timing;

constexpr std::size_t kOutputs = 100'000;
constexpr std::size_t kNew = 1'000;

transaction::outpoint::OutPoint outpoint_of(std::size_t i) {
  hashes::Hash id{};
  for (std::size_t b = 0; b < 8; ++b) id[b] = static_cast<uint8_t>(i >> (8 * b));
  id[31] = 0xa5;
  return transaction::outpoint::Regular{hashes::Txid(id), 0};
}

struct Setup {
  platform::lmdb::testing::TempDir dir{"quorvel-app-bench"};
  platform::async::Runtime rt{2, 2};
  std::unique_ptr<halvern::node::Node> node;
  std::optional<halvern::wallet::Wallet> wallet;
  std::vector<address::Address> addresses;
  halvern::wallet::Utxos cache;
  std::size_t next = kOutputs;

  Setup() {
    platform::log::set_sink(std::make_shared<platform::log::MemorySink>(platform::log::Level::Error));
    halvern::node::Settings settings;
    settings.data_dir = dir.path() / "data";
    settings.net_addr = net::peer::SocketAddr{net::peer::Ipv4{127, 0, 0, 1}, 0};
    node = halvern::node::Node::create(
        settings, halvern::types::proto::mainchain::ValidatorClient(halvern::types::proto::mainchain::Channel::open("http://127.0.0.1:1")),
        std::nullopt, rt.handle());
    wallet.emplace(halvern::wallet::Wallet::open(dir.path() / "wallet.mdb"));
    std::array<uint8_t, 64> seed{};
    seed[0] = 7;
    wallet->set_seed(seed);
    const auto book = wallet->get_addresses();
    addresses.assign(book.begin(), book.end());
    halvern::wallet::Utxos outputs;
    for (std::size_t i = 0; i < kOutputs; ++i) outputs.emplace(outpoint_of(i), output_for(i));
    wallet->put_utxos(outputs);
    put_in_chain(0, kOutputs);
    quorvel_node::app::update(*node, cache, *wallet, Timing{});
  }

  transaction::Output output_for(std::size_t i) const {
    return transaction::Output{addresses[i % addresses.size()], transaction::Amount{1'000 + i}};
  }
  // Lists outputs [from, to) as unspent in the chain state.
  void put_in_chain(std::size_t from, std::size_t to) {
    auto txn = node->env().begin_write();
    for (std::size_t i = from; i < to; ++i)
      node->state().dbs().utxos.put(txn, transaction::outpoint::OutPointKey(outpoint_of(i)), output_for(i));
    txn.commit();
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

// Nothing changed: the refresh reads both sides and writes nothing.
void BM_RefreshUnchanged(benchmark::State& bench) {
  Setup& s = setup();
  for (auto _ : bench) quorvel_node::app::update(*s.node, s.cache, *s.wallet, Timing{});
  bench.counters["outputs"] = static_cast<double>(s.cache.size());
}
BENCHMARK(BM_RefreshUnchanged)->Unit(benchmark::kMillisecond);

// The reference: one read transaction over the wallet's entries of the UTXO table.
void BM_ScanChainUtxos(benchmark::State& bench) {
  Setup& s = setup();
  const std::set<address::Address> wanted(s.addresses.begin(), s.addresses.end());
  for (auto _ : bench) {
    auto txn = s.node->env().begin_read();
    std::size_t found = 0;
    for (const auto& [key, output] : s.node->state().dbs().utxos.iter(txn)) found += wanted.contains(output.address);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_ScanChainUtxos)->Unit(benchmark::kMillisecond);

// 1,000 outputs new to the wallet in each refresh.
void BM_RefreshTakingInNew(benchmark::State& bench) {
  Setup& s = setup();
  for (auto _ : bench) {
    bench.PauseTiming();
    s.put_in_chain(s.next, s.next + kNew);
    s.next += kNew;
    bench.ResumeTiming();
    quorvel_node::app::update(*s.node, s.cache, *s.wallet, Timing{});
  }
}
BENCHMARK(BM_RefreshTakingInNew)->Unit(benchmark::kMillisecond);

}  // namespace
