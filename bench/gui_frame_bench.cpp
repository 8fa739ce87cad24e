// The window's frame time, drawn headless through the test harness (no GPU: the toolkit's frame
// up to its draw lists), with one App over the simulated L1 process and its stores filled
// directly:
//   EmptyFrame: the shell's tab bar and bottom bar around an empty central panel;
//   BlockExplorerAtZero: the block explorer at height 0 of a 10,000-block chain;
//   MempoolSteady: the mempool explorer over 10,000 pooled transactions, nothing changing;
//   MempoolAfterChange: the first frame after a transaction entered or left the pool;
//   MempoolSnapshotArrives: the frame that takes in the list rebuilt after that change;
//   ConsoleLogs: the console over 4,095 lines of 200 characters.
// Each view's benchmark draws an empty frame beside every timed frame; the counter "x_empty" is
// the view's time over the empty frame's, measured under the same load (goals: at most 2 for
// the block explorer, 3 for the others). The change benchmarks also give "x_empty_cpu", the same
// ratio over the window thread's CPU time: the frame's own work without the waits for a core.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app/app.hpp"
#include "app/gui/block_explorer.hpp"
#include "app/gui/bottom_panel.hpp"
#include "app/gui/console_logs.hpp"
#include "app/gui/mempool_explorer.hpp"
#include "app/gui/miner.hpp"
#include "app/gui/testing/harness.hpp"
#include "app/gui/widgets.hpp"
#include "app/gui/window_app.hpp"
#include "app/line_buffer.hpp"
#include "platform/lmdb/test_support.hpp"
#include "platform/log/outputs.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/sim_process.hpp"

namespace {

using namespace halvern_types;
using namespace quorvel_node;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBlocks = 10'000;
constexpr size_t kPool = 10'000;
constexpr size_t kLogLines = 4'095;
constexpr size_t kLineLength = 200;

transaction::outpoint::OutPoint outpoint_of(size_t i) {
  hashes::Hash id{};
  for (size_t b = 0; b < 8; ++b) id[b] = static_cast<uint8_t>(i >> (8 * b));
  id[31] = 0x3c;
  return transaction::outpoint::Regular{hashes::Txid(id), 0};
}

transaction::Output value(uint64_t sats) { return {address::Address{}, transaction::output::content::Content(sats)}; }

// A pooled transaction spending the chain's output `i` (1,000 + i sats) for 900 + i sats.
transaction::Authorized<transaction::Transaction> spender(size_t i) {
  const auto point = outpoint_of(i);
  const auto spent = value(1000 + i);
  transaction::Authorized<transaction::Transaction> tx;
  tx.transaction.inputs.emplace_back(
      point, transaction::output::node_hash(transaction::output::PointedOutputRef{point, spent}).bytes());
  tx.transaction.outputs.push_back(value(900 + i));
  return tx;
}

struct World {
  quorvel_sim::testing::SimProcess sim;
  platform::lmdb::testing::TempDir dir{"quorvel-gui-bench"};
  std::optional<app::App> app;
  line_buffer::LineBuffer log_lines{4096};
  // The transaction that enters and leaves the pool in the change benchmarks.
  transaction::Authorized<transaction::Transaction> extra = spender(kPool);
  bool extra_pooled = false;

  World() {
    platform::log::set_sink(std::make_shared<platform::log::MemorySink>(platform::log::Level::Error));
    app::Settings s = quorvel_sim::testing::app_settings(dir.path(), sim);
    s.mnemonic_seed_phrase_path = quorvel_sim::testing::write_file(dir.path() / "phrase", quorvel_sim::testing::kPhrase);
    app.emplace(app::App::create(std::move(s)));
    fill_chain();
    fill_pool();
    const line_buffer::LineBufferWriter writer(log_lines);
    for (size_t i = 0; i < kLogLines; ++i) {
      std::string line = std::to_string(i) + " ";
      line.resize(kLineLength - 1, 'x');
      writer.write_all(line + "\n");
    }
  }
  ~World() {
    app.reset();
    platform::log::set_sink(nullptr);
  }

  const halvern::node::Node& node() const { return *app->node; }

  // 10,000 headers and bodies on a made-up L1 block; the accumulator after block 0; the tip.
  void fill_chain() {
    const auto& archive = node().archive();
    std::array<uint8_t, 32> bytes{};
    bytes[0] = 0x77;
    const platform::bitcoin::BlockHash main(bytes);
    auto txn = node().env().begin_write();
    archive.put_main_header_info(txn, {.block_hash = main, .prev_block_hash = {}, .height = 0, .work = 1});
    archive.put_main_block_info(txn, main, {});
    std::optional<hashes::BlockHash> parent;
    for (uint32_t height = 0; height < kBlocks; ++height) {
      block::Header header;
      std::array<uint8_t, 32> root{};
      for (int b = 0; b < 4; ++b) root[b] = static_cast<uint8_t>(height >> (8 * b));
      header.merkle_root = hashes::MerkleRoot(root);
      header.prev_side_hash = parent;
      header.prev_main_hash = main;
      archive.put_header(txn, header);
      block::body::Body body;
      body.coinbase.outputs = {value(5'000'000'000), value(1'000)};
      archive.put_body(txn, header.hash(), body);
      if (height == 0) {
        AccumulatorDiff diff;
        for (size_t i = 0; i < 2; ++i) {
          const auto point = outpoint_of(kPool + 1 + i);
          diff.insert(transaction::output::node_hash(
              transaction::output::PointedOutputRef{point, body.coinbase.outputs[i]}));
        }
        Accumulator accumulator;
        accumulator.apply_diff(diff);
        archive.put_accumulator(txn, header.hash(), accumulator);
      }
      parent = header.hash();
    }
    node().state().dbs().tip.put(txn, halvern::util::db::UnitKey{}, *parent);
    node().state().dbs().height.put(txn, halvern::util::db::UnitKey{}, kBlocks - 1);
    txn.commit();
  }

  // 10,000 pooled transactions, each spending an output of the chain's UTXO set.
  void fill_pool() {
    auto txn = node().env().begin_write();
    for (size_t i = 0; i <= kPool; ++i)
      node().state().dbs().utxos.put(txn, transaction::outpoint::OutPointKey(outpoint_of(i)), value(1000 + i));
    for (size_t i = 0; i < kPool; ++i) node().mempool().put(txn, spender(i));
    txn.commit();
  }

  // Adds the extra transaction to the pool or takes it out again.
  size_t change_pool() {
    auto txn = node().env().begin_write();
    if (extra_pooled)
      node().mempool().remove(txn, extra.transaction.txid());
    else
      node().mempool().put(txn, extra);
    txn.commit();
    extra_pooled = !extra_pooled;
    return kPool + (extra_pooled ? 1 : 0);
  }
};

World& world() {
  static World instance;
  return instance;
}

// The shell around one view, as the window draws it: the root window, the seed question, the
// tab bar, the central panel and the bottom bar (balance, tip, mining button).
class Shell {
 public:
  Shell(const app::App& app, std::function<void()> view)
      : app_(app), bottom_(app), view_(std::move(view)), harness_([this] { frame(); }, /*record=*/false) {}

  // Draws one frame; its time.
  Clock::duration step() {
    const auto start = Clock::now();
    harness_.step(1);
    return Clock::now() - start;
  }

 private:
  void frame() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::Begin("##root", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    benchmark::DoNotOptimize(app_.wallet.has_seed());
    {
      gui::widgets::Panel tabs("tabs", ImVec2(0, ImGui::GetFrameHeightWithSpacing()));
      for (gui::Tab tab : gui::kTabs) {
        if (tab != gui::kTabs.front()) ImGui::SameLine();
        gui::widgets::selectable_label(gui::label(tab), tab == gui::Tab::Quorvel);
      }
    }
    const float bottom_height = ImGui::GetFrameHeightWithSpacing() + ImGui::GetStyle().WindowPadding.y;
    {
      gui::widgets::Panel central("central", ImVec2(0, -bottom_height));
      if (view_) view_();
    }
    {
      gui::widgets::Panel bottom("bottom_panel", ImVec2(0, 0), false, ImGuiWindowFlags_NoScrollbar);
      bottom_.show(miner_);
    }
    ImGui::End();
  }

  const app::App& app_;
  gui::BottomPanel bottom_;
  gui::miner::Miner miner_;
  std::function<void()> view_;
  gui::testing::Harness harness_;
};

// Steps `shell` until `ready` holds (at most 60 s); false when it never does.
bool settle(Shell& shell, const std::function<bool()>& ready) {
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (Clock::now() > end) return false;
    shell.step();
  }
  // A few more frames: the bottom bar's balance and the layout settle.
  for (int i = 0; i < 10; ++i) shell.step();
  return true;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The CPU time of the calling thread, in seconds: beside a frame's wall time it tells the
// frame's own work from the time it waited for a core (the background rebuild and whatever
// else runs on the two pinned cores).
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Times `view` frame by frame, one empty frame beside each.
void time_view(benchmark::State& st, Shell& view, Shell& empty) {
  double view_total = 0, empty_total = 0;
  for (auto _ : st) {
    const double t = seconds(view.step());
    st.SetIterationTime(t);
    view_total += t;
    empty_total += seconds(empty.step());
  }
  st.counters["x_empty"] = view_total / empty_total;
}

void EmptyFrame(benchmark::State& st) {
  World& w = world();
  Shell empty(*w.app, {});
  settle(empty, [] { return true; });
  for (auto _ : st) st.SetIterationTime(seconds(empty.step()));
}
BENCHMARK(EmptyFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BlockExplorerAtZero(benchmark::State& st) {
  World& w = world();
  gui::block_explorer::BlockExplorer explorer(0u);
  Shell view(*w.app, [&] { explorer.show(&*w.app); });
  Shell empty(*w.app, {});
  if (!settle(view, [&] { return explorer.snapshot() && explorer.snapshot()->block; })) {
    st.SkipWithError("the block at height 0 was never shown");
    return;
  }
  if (explorer.snapshot()->latest != kBlocks - 1) st.SkipWithError("the tip is not at 9,999");
  settle(empty, [] { return true; });
  time_view(st, view, empty);
}
BENCHMARK(BlockExplorerAtZero)->UseManualTime()->Unit(benchmark::kMicrosecond);

void MempoolSteady(benchmark::State& st) {
  World& w = world();
  gui::mempool_explorer::MemPoolExplorer explorer;
  Shell view(*w.app, [&] { explorer.show(&*w.app); });
  Shell empty(*w.app, {});
  const size_t pooled = kPool + (w.extra_pooled ? 1 : 0);
  if (!settle(view, [&] { return explorer.snapshot() && explorer.snapshot()->size() == pooled; })) {
    st.SkipWithError("the pool was never listed");
    return;
  }
  settle(empty, [] { return true; });
  time_view(st, view, empty);
  st.counters["pooled"] = static_cast<double>(pooled);
}
BENCHMARK(MempoolSteady)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One change of the pool per iteration. `arrival` false: the time of the first frame after the
// change (it starts the rebuild); true: of the frame that takes the rebuilt list in. Frames in
// between are drawn untimed.
void mempool_change(benchmark::State& st, bool arrival) {
  World& w = world();
  gui::mempool_explorer::MemPoolExplorer explorer;
  Shell view(*w.app, [&] { explorer.show(&*w.app); });
  Shell empty(*w.app, {});
  const auto listed = [&](size_t n) { return explorer.snapshot() && explorer.snapshot()->size() == n; };
  if (!settle(view, [&] { return listed(kPool + (w.extra_pooled ? 1 : 0)); })) {
    st.SkipWithError("the pool was never listed");
    return;
  }
  settle(empty, [] { return true; });
  double view_total = 0, empty_total = 0, view_cpu = 0, empty_cpu = 0;
  for (auto _ : st) {
    const size_t pooled = w.change_pool();
    const auto end = Clock::now() + std::chrono::seconds(60);
    double cpu = thread_seconds();
    double t = seconds(view.step());
    cpu = thread_seconds() - cpu;
    while (arrival && !listed(pooled) && Clock::now() < end) {
      cpu = thread_seconds();
      t = seconds(view.step());
      cpu = thread_seconds() - cpu;
    }
    if (!listed(pooled)) {
      // The rebuild runs on: let it finish before the next change.
      while (!listed(pooled) && Clock::now() < end) view.step();
    }
    if (!listed(pooled)) {
      st.SkipWithError("the changed pool was never listed");
      return;
    }
    st.SetIterationTime(t);
    view_total += t;
    view_cpu += cpu;
    const double empty_start = thread_seconds();
    empty_total += seconds(empty.step());
    empty_cpu += thread_seconds() - empty_start;
  }
  st.counters["x_empty"] = view_total / empty_total;
  st.counters["x_empty_cpu"] = view_cpu / empty_cpu;
}

void MempoolAfterChange(benchmark::State& st) { mempool_change(st, false); }
BENCHMARK(MempoolAfterChange)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void MempoolSnapshotArrives(benchmark::State& st) { mempool_change(st, true); }
BENCHMARK(MempoolSnapshotArrives)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void ConsoleLogs(benchmark::State& st) {
  World& w = world();
  gui::console_logs::ConsoleLogs console(w.log_lines, "http://127.0.0.1:1", std::nullopt);
  Shell view(*w.app, [&] { console.show(&*w.app); });
  Shell empty(*w.app, {});
  settle(view, [] { return true; });
  settle(empty, [] { return true; });
  time_view(st, view, empty);
  st.counters["bytes"] = static_cast<double>(w.log_lines.as_str().str().size());
}
BENCHMARK(ConsoleLogs)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
