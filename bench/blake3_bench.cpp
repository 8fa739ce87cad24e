// BLAKE3 throughput per instruction-set path, one-shot and through the incremental hasher.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/blake3/blake3.hpp"
#include "platform/blake3/dispatch.hpp"

namespace {

namespace blake3 = platform::blake3;
using blake3::dispatch::Path;

// Returns false once the benchmark is marked as skipped; the caller must then return before its
// timing loop. The forced path is not reset here, so each benchmark selects its own first.
bool use_path(benchmark::State& state, Path path) {
  if (!blake3::dispatch::supported(path)) {
    state.SkipWithError("path not supported on this CPU");
    return false;
  }
  blake3::dispatch::force(path);
  return true;
}

void hash_oneshot(benchmark::State& state, Path path) {
  if (!use_path(state, path)) return;
  const std::vector<uint8_t> input(static_cast<size_t>(state.range(0)), 0xA5);
  for (auto _ : state) {
    auto digest = blake3::hash(input);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The way encoders hash records: a fresh hasher, one update, finalize.
void hash_incremental(benchmark::State& state, Path path) {
  if (!use_path(state, path)) return;
  const std::vector<uint8_t> input(static_cast<size_t>(state.range(0)), 0xA5);
  for (auto _ : state) {
    // Constructed inside the loop so that its setup is timed too, which weighs most on short
    // inputs.
    blake3::Hasher hasher;
    hasher.update(input);
    auto digest = hasher.finalize();
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void sizes(benchmark::internal::Benchmark* b) {
  // 64 bytes is one BLAKE3 block and 1,024 one chunk; 64 KiB and 1 MiB are 64 and 1,024 chunks,
  // enough for the SIMD paths to hash several chunks side by side.
  b->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);
}

BENCHMARK_CAPTURE(hash_oneshot, portable, Path::portable)->Apply(sizes);
BENCHMARK_CAPTURE(hash_oneshot, sse41, Path::sse41)->Apply(sizes);
BENCHMARK_CAPTURE(hash_oneshot, avx2, Path::avx2)->Apply(sizes);
// Limited to the two short sizes, at most one chunk, to match record-sized input.
BENCHMARK_CAPTURE(hash_incremental, portable, Path::portable)->Arg(64)->Arg(1024);
BENCHMARK_CAPTURE(hash_incremental, sse41, Path::sse41)->Arg(64)->Arg(1024);
BENCHMARK_CAPTURE(hash_incremental, avx2, Path::avx2)->Arg(64)->Arg(1024);

}  // namespace
