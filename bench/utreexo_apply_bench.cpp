// One block's forest update on a forest of a million leaves: 5,000 deletions and 10,000
// insertions in one update, block after block on the same forest. Reports the peak resident
// memory of the process (getrusage) alongside the time. The reference beside it: the parent
// hashes alone that such an update computes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "platform/utreexo/forest.hpp"
#include "platform/utreexo/hash.hpp"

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

// The hashes of the branches of `forest`, read back from its stored format.
std::vector<Hash> branch_hashes(const Forest& forest) {
  platform::codec::Bytes bytes;
  platform::codec::VectorSink sink(bytes);
  platform::codec::Writer w(sink);
  forest.write(w);
  platform::codec::Reader r(bytes);
  r.le<uint64_t>();
  r.le<uint64_t>();
  std::vector<Hash> out;
  while (!r.empty()) {
    bool branch = r.le<uint64_t>() == 0;
    if (r.u8() != 2) continue;  // Empty or Placeholder: no hash follows
    Hash h = r.array<32>();
    if (branch) out.push_back(h);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The reference: the parent hashes alone of one such block. The count is the number of branch
// hashes that the block's update added to the forest (each computed once by the update).
void BM_ParentHashReference(benchmark::State& state) {
  constexpr size_t kLeaves = 1'000'000, kInsertions = 10'000, kDeletions = 5'000;
  std::vector<Hash> live;
  for (uint64_t n = 0; n < kLeaves; ++n) live.push_back(leaf_number(n));
  Forest forest;
  forest.modify(live, {});
  std::mt19937_64 rng(7);
  std::vector<Hash> insertions(kInsertions), deletions(kDeletions);
  for (Hash& d : deletions) {
    size_t k = rng() % live.size();
    d = live[k];
    live[k] = live.back();
    live.pop_back();
  }
  for (size_t i = 0; i < kInsertions; ++i) insertions[i] = leaf_number(kLeaves + i);
  std::vector<Hash> before = branch_hashes(forest);
  forest.modify(insertions, deletions);
  std::vector<Hash> after = branch_hashes(forest), added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));

  const size_t n = added.size();
  std::vector<Hash> inputs(2 * n);
  for (size_t i = 0; i < inputs.size(); ++i) inputs[i] = leaf_number(kLeaves + kInsertions + i);
  for (auto _ : state) {
    Hash acc{};
    for (size_t i = 0; i < n; ++i) {
      Hash h = platform::utreexo::parent_hash(inputs[2 * i], inputs[2 * i + 1]);
      acc[i % 32] ^= h[0];
    }
    benchmark::DoNotOptimize(acc);
  }
  state.counters["parent_hashes"] = static_cast<double>(n);
}
BENCHMARK(BM_ParentHashReference)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
