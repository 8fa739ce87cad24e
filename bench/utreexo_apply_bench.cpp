// One block's forest update on a forest of a million leaves: 5,000 deletions and 10,000
// insertions in one update, block after block on the same forest. Reports the peak resident
// memory of the process (getrusage) alongside the time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/utreexo/forest.hpp"

namespace {

using platform::utreexo::Forest;
using platform::utreexo::Hash;

Hash leaf_number(uint64_t n) {
  // Spread the bits the way real leaf hashes are spread.
  Hash h{};
  uint64_t x = n * 0x9e3779b97f4a7c15ULL;
  for (size_t i = 0; i < 4; ++i) {
    x ^= x >> 31;
    x *= 0xbf58476d1ce4e5b9ULL;
    std::memcpy(h.data() + 8 * i, &x, 8);
  }
  return h;
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

void BM_ForestApplyBlock(benchmark::State& state) {
  constexpr size_t kLeaves = 1'000'000, kInsertions = 10'000, kDeletions = 5'000;
  uint64_t next = 0;
  std::vector<Hash> live;
  live.reserve(kLeaves + 64 * kInsertions);
  for (; next < kLeaves; ++next) live.push_back(leaf_number(next));
  double before_forest = peak_rss_mib();
  Forest forest;
  forest.modify(live, {});
  double after_build = peak_rss_mib();

  std::mt19937_64 rng(7);
  std::vector<Hash> insertions(kInsertions), deletions(kDeletions);
  for (auto _ : state) {
    state.PauseTiming();
    for (Hash& d : deletions) {
      size_t k = rng() % live.size();
      d = live[k];
      live[k] = live.back();
      live.pop_back();
    }
    for (Hash& h : insertions) h = leaf_number(next++);
    live.insert(live.end(), insertions.begin(), insertions.end());
    state.ResumeTiming();
    forest.modify(insertions, deletions);
  }
  state.counters["leaves_at_end"] = static_cast<double>(live.size());
  state.counters["peak_rss_MiB_before_forest"] = before_forest;
  state.counters["peak_rss_MiB_after_build"] = after_build;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_ForestApplyBlock)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
