// The mainchain task's ancestry fetch of a 100,000-block L1 chain from the simulated L1 process:
// the whole fetch (pages of 19,999 ancestors, the archive scan, the game-data step and the single
// store), per block; beside it the same pages asked through the enforcer client alone, so the
// share spent waiting for gRPC (and converting its answers) can be read off.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "lib/archive/archive.hpp"
#include "lib/node/mainchain_task/task.hpp"
#include "lib/util/db/temp_env.hpp"
#include "platform/async/runtime.hpp"
#include "tests/support/sim_process.hpp"

namespace {

namespace mt = halvern::node::mainchain_task;
namespace proto = halvern::types::proto::mainchain;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kBlocks = 100'000;

struct Fixture {
  quorvel_sim::testing::SimProcess sim;
  platform::async::Runtime rt{2, 2};
  proto::Channel channel = proto::Channel::open(sim.url("grpc"));
  proto::ValidatorClient validator{channel};
  proto::MainBlockHash tip;

  Fixture() {
    sim.control("mine", {{"blocks", kBlocks}});
    tip = proto::MainBlockHash::parse(sim.control("tip").at("hash").get<std::string>());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The pages the fetch asks for, through the client alone.
boost::asio::awaitable<std::size_t> fetch_pages(proto::ValidatorClient validator, proto::MainBlockHash from) {
  std::size_t blocks = 0;
  for (;;) {
    auto page = co_await validator.get_block_infos(from, 19'999);
    if (!page) co_return blocks;
    blocks += page->size();
    from = page->back().first.prev_block_hash;
    if (from.is_zero()) co_return blocks;
  }
}

void BM_AncestryFetch100k(benchmark::State& state) {
  Fixture& f = fixture();
  double fetch_seconds = 0, grpc_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto temp = std::make_unique<halvern::util::db::testing::TempEnv>(std::uint64_t{2} << 30);
    auto archive = halvern::archive::Archive::open(temp->env());
    auto progress = std::make_shared<mt::SharedProgress>();
    mt::AncestryContext ctx{f.rt.handle(), temp->env(), archive, f.validator, mt::SyncProgress(progress), {}};
    state.ResumeTiming();

    const auto start = Clock::now();
    bool stored = f.rt.block_on(mt::request_ancestor_infos(ctx, f.tip));
    fetch_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!stored) state.SkipWithError("the fetch answered false");

    state.PauseTiming();
    const auto grpc_start = Clock::now();
    std::size_t fetched = f.rt.block_on(fetch_pages(f.validator, f.tip));
    grpc_seconds += std::chrono::duration<double>(Clock::now() - grpc_start).count();
    if (fetched != kBlocks + 1) state.SkipWithError("the client fetched a different chain");
    temp.reset();
    state.ResumeTiming();
  }
  const double blocks = static_cast<double>(state.iterations()) * (kBlocks + 1);
  state.counters["us_per_block"] = fetch_seconds / blocks * 1e6;
  state.counters["grpc_us_per_block"] = grpc_seconds / blocks * 1e6;
  state.counters["grpc_share"] = grpc_seconds / fetch_seconds;
}
BENCHMARK(BM_AncestryFetch100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
