// The wallet: opening a store whose address book must be recovered (500 addresses), signing a
// 100-input transaction, and coin selection over 100,000 unspent outputs. The first two are
// bounded by the curve arithmetic; `BaseMul` (one ristretto255 base multiplication) is the
// reference to compare them with: recovery costs about one per address, signing about two per
// input (the verifying key and the nonce commitment).
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "lib/util/db/database.hpp"
#include "lib/wallet/wallet.hpp"

namespace {

using halvern::wallet::Address;
using halvern::wallet::OutPoint;
using halvern::wallet::Output;
using halvern::wallet::Wallet;
namespace content = halvern_types::transaction::output::content;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-wallet-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::filesystem::path wallet() const { return path_ / "wallet.mdb"; }

 private:
  std::filesystem::path path_;
};

std::array<uint8_t, 64> seed() {
  std::array<uint8_t, 64> s;
  s.fill(42);
  return s;
}

OutPoint outpoint(uint32_t n) {
  std::array<uint8_t, 32> txid{};
  for (int i = 0; i < 4; ++i) txid[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
  return OutPoint(halvern_types::transaction::outpoint::Regular{halvern_types::hashes::Txid(txid), n});
}

void BaseMul(benchmark::State& state) {
  std::array<uint8_t, 32> scalar{}, point;
  scalar[0] = 7;
  for (auto _ : state) {
    crypto_scalarmult_ristretto255_base(point.data(), scalar.data());
    scalar[1] = point[0];
    benchmark::DoNotOptimize(point);
  }
}
BENCHMARK(BaseMul);

// Opening a store that has a seed and an empty address book.
void OpenWithRecovery(benchmark::State& state) {
  TempDir dir;
  for (auto _ : state) {
    state.PauseTiming();
    {
      Wallet w = Wallet::open(dir.wallet());
      const auto s = seed();
      w.overwrite_seed(s);
      auto txn = w.env().begin_write();
      for (const char* name : {"index_to_address", "address_to_index"}) txn.clear(txn.create_db(name));
      txn.commit();
    }
    state.ResumeTiming();
    Wallet w = Wallet::open(dir.wallet());
    benchmark::DoNotOptimize(w);
  }
  state.counters["addresses"] = 500;
}
BENCHMARK(OpenWithRecovery)->Unit(benchmark::kMillisecond);

// Signing 100 inputs that spend outputs of 10 addresses.
void Authorize100(benchmark::State& state) {
  TempDir dir;
  Wallet w = Wallet::open(dir.wallet());
  const auto s = seed();
  w.set_seed(s);
  std::vector<Address> addresses;
  for (int i = 0; i < 10; ++i) addresses.push_back(w.get_new_address());
  halvern::wallet::Utxos utxos;
  halvern::wallet::Transaction tx;
  for (uint32_t n = 0; n < 100; ++n) {
    utxos.emplace(outpoint(n), Output{addresses[n % 10], content::Content(uint64_t{1000})});
    tx.inputs.emplace_back(outpoint(n), halvern_types::hashes::Hash{});
  }
  tx.outputs.push_back(Output{addresses[0], content::Content(uint64_t{1000})});
  w.put_utxos(utxos);
  // One base multiplication's time in this run, the unit of `base_muls_per_input` (goal <= 2.2).
  using Clock = std::chrono::steady_clock;
  constexpr int kBaseMuls = 2000;
  std::array<uint8_t, 32> scalar{}, point{};
  scalar[0] = 7;
  auto start = Clock::now();
  for (int i = 0; i < kBaseMuls; ++i) {
    crypto_scalarmult_ristretto255_base(point.data(), scalar.data());
    scalar[1] = point[0];
  }
  benchmark::DoNotOptimize(point);
  const double base_mul = std::chrono::duration<double>(Clock::now() - start).count() / kBaseMuls;
  double signing = 0;
  for (auto _ : state) {
    start = Clock::now();
    benchmark::DoNotOptimize(w.authorize(platform::frost::os_random, tx));
    signing += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["inputs"] = 100;
  state.counters["base_muls_per_input"] = signing / static_cast<double>(state.iterations()) / 100 / base_mul;
}
BENCHMARK(Authorize100)->Unit(benchmark::kMillisecond);

void SelectCoins100k(benchmark::State& state) {
  TempDir dir;
  Wallet w = Wallet::open(dir.wallet());
  halvern::wallet::Utxos utxos;
  Address address;
  for (uint32_t n = 0; n < 100'000; ++n)
    utxos.emplace(outpoint(n), Output{address, content::Content(uint64_t{(n * 7919u) % 100'000 + 1})});
  w.put_utxos(utxos);
  for (auto _ : state) benchmark::DoNotOptimize(w.select_coins(1'000'000));
}
BENCHMARK(SelectCoins100k)->Unit(benchmark::kMillisecond);

}  // namespace
