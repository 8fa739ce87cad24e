// The block archive: storing sidechain headers (height, successors, skip list and BMM results
// per header) and finding the last common ancestor of two tips on a 100,000-header chain
// with a fork at height 50,000 (O(log h) skip-list lookups).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <vector>

#include "lib/archive/archive.hpp"
#include "lib/util/db/temp_env.hpp"

namespace {

using halvern::archive::Archive;
using halvern::archive::MainBlockHash;
using halvern::util::db::testing::TempEnv;
using halvern_types::block::Header;
using halvern_types::hashes::BlockHash;

// 4 << 30 is 4,294,967,296, one more than 32 bits can hold, so the shift is done in uint64_t.
constexpr uint64_t kMapSize = uint64_t{4} << 30;

// The salt fills the first four bytes of the merkle root, lowest first, so headers with the same
// parent and main hash still differ. Without it, a fork from chain[50'000] would begin with a
// header equal to chain[50'001] and be no fork at all.
Header header(std::optional<BlockHash> parent, const MainBlockHash& main, uint32_t salt) {
  Header out;
  std::array<uint8_t, 32> root{};
  for (int i = 0; i < 4; ++i) root[i] = static_cast<uint8_t>(salt >> (8 * i));
  out.merkle_root = halvern_types::hashes::MerkleRoot(root);
  out.prev_side_hash = std::move(parent);
  out.prev_main_hash = main;
  return out;
}

// Stores and commits the single height-0 mainchain block that every header in these benchmarks
// names as its main hash.
MainBlockHash main_root(const Archive& archive, const TempEnv& temp) {
  std::array<uint8_t, 32> bytes{};
  bytes[0] = 1;
  const MainBlockHash root(bytes);
  auto txn = temp.env().begin_write();
  archive.put_main_header_info(txn,
                               {.block_hash = root, .prev_block_hash = {}, .height = 0, .work = 1});
  archive.put_main_block_info(txn, root, {});
  txn.commit();
  return root;
}

// `count` headers on `parent`, committed every 10,000.
std::vector<BlockHash> extend(const Archive& archive, const TempEnv& temp,
                              const MainBlockHash& main, std::optional<BlockHash> parent,
                              uint32_t count, uint32_t salt) {
  std::vector<BlockHash> out;
  out.reserve(count);
  // A count of 100,000 takes ten transactions, a count of 10 takes one, and 0 returns an empty
  // vector without opening any.
  while (out.size() < count) {
    auto txn = temp.env().begin_write();
    for (uint32_t i = 0; i < 10'000 && out.size() < count; ++i) {
      const Header h = header(parent, main, salt);
      archive.put_header(txn, h);
      out.push_back(h.hash());
      // Each header becomes the parent of the next, so the result runs from oldest to newest and
      // back() is the tip.
      parent = out.back();
    }
    txn.commit();
  }
  return out;
}

// Headers per second, 10,000 on top of a chain of state.range(0).
void BM_PutHeader(benchmark::State& state) {
  const auto base = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    // Held by pointer so that each iteration gets a fresh environment and can tear it down while
    // the timer is paused.
    auto temp = std::make_unique<TempEnv>(kMapSize);
    const Archive archive = Archive::open(temp->env());
    const MainBlockHash root = main_root(archive, *temp);
    const auto chain = extend(archive, *temp, root, std::nullopt, base, 1);
    std::optional<BlockHash> parent;
    // With a base of 0 the parent stays empty, and the timed headers start a new chain.
    if (!chain.empty()) parent = chain.back();
    state.ResumeTiming();
    benchmark::DoNotOptimize(extend(archive, *temp, root, parent, 10'000, 2));
    state.PauseTiming();
    temp.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_PutHeader)->Arg(0)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_LastCommonAncestor(benchmark::State& state) {
  TempEnv temp(kMapSize);
  const Archive archive = Archive::open(temp.env());
  const MainBlockHash root = main_root(archive, temp);
  const auto chain = extend(archive, temp, root, std::nullopt, 100'000, 1);
  // Counting the first header as height 0, the fork's tip is at 50,010 and the main tip at 99,999;
  // their last common ancestor is chain[50'000].
  const auto fork = extend(archive, temp, root, chain[50'000], 10, 2);
  // Opened after both branches are committed and shared by all iterations, so the loop times only
  // the lookup.
  auto txn = temp.env().begin_read();
  for (auto _ : state) {
    benchmark::DoNotOptimize(archive.last_common_ancestor(txn, chain.back(), fork.back()));
  }
}
BENCHMARK(BM_LastCommonAncestor)->Unit(benchmark::kMicrosecond);

}  // namespace
