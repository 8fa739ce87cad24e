// The real window under Xvfb with Mesa's software renderer: an App against the simulated L1,
// `run_window` driven by a script around each frame. It sets the seed, mines blocks with the
// bottom bar's button (a deposit, a withdrawal up to its pending bundle), pools a transfer, saves
// a screenshot of every tab and of the sub-tabs of Parent Chain and Coins holding that data
// (tests/gui-smoke/NN-<tab>[-<sub-tab>].png in the build tree), selects one tab by a real X click
// (xdotool), checks the deposit panel is half the width at 1280 and after a resize to 1000 (and
// saves the mempool explorer at that width), and saves the window without a node. Every frame
// must leave no OpenGL error; no screenshot may be of one colour.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb/stb_image.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/app/app.hpp"
#include "app/gui/miner.hpp"
#include "app/gui/probe.hpp"
#include "app/gui/window.hpp"
#include "app/program/rpc.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/captured_log.hpp"
#include "tests/support/sim_process.hpp"

namespace quorvel_node::gui {
namespace {

using namespace std::chrono_literals;
using quorvel_sim::testing::SimProcess;

const std::filesystem::path kShots = std::filesystem::path(quorvel_build_paths::binary_dir) / "tests" / "gui-smoke";

// Whether the PNG at `path` has more than one colour.
bool varied(const std::filesystem::path& path) {
  int width = 0, height = 0, channels = 0;
  unsigned char* pixels = stbi_load(path.c_str(), &width, &height, &channels, 3);
  if (pixels == nullptr) return false;
  bool differs = false;
  for (int i = 3; i < width * height * 3 && !differs; i += 3) {
    differs = pixels[i] != pixels[0] || pixels[i + 1] != pixels[1] || pixels[i + 2] != pixels[2];
  }
  stbi_image_free(pixels);
  return differs;
}

std::string file_name(std::string_view label) {
  std::string out;
  for (char c : label) {
    if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else if (!out.empty() && out.back() != '-') out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

// A script of steps, each run once per frame until it says it is done; a step that takes longer
// than the deadline fails the test and closes the window.
class Script : public window::Driver {
 public:
  using Step = std::function<bool(window::Frame&)>;
  void then(std::string name, Step step) { steps_.push_back({std::move(name), std::move(step)}); }

  void before_frame(window::Frame&) override {
    recorder_.begin_frame();
    ImGuiIO& io = ImGui::GetIO();
    if (click_) {
      // Pointer over the item until it stays in place (a window may still be resizing), press,
      // release: one phase per frame.
      const std::optional<probe::Item> now = find(click_->id, click_->kind);
      if (now && (now->x0 != click_->x0 || now->y0 != click_->y0)) {
        click_ = now;
        click_phase_ = 0;
      }
      io.MousePos = ImVec2(click_->centre_x(), click_->centre_y());
      io.MouseDown[0] = click_phase_ == 1;
      if (++click_phase_ == 3) click_.reset();
    }
  }

  void after_frame(window::Frame& frame) override {
    if (!frame.gl_ok()) {
      ADD_FAILURE() << "an OpenGL error in frame " << frame.index();
    }
    if (click_) return;
    if (current_ >= steps_.size()) {
      frame.close();
      return;
    }
    if (!started_) started_ = std::chrono::steady_clock::now();
    if (steps_[current_].step(frame)) {
      ++current_;
      started_.reset();
    } else if (std::chrono::steady_clock::now() - *started_ > 60s) {
      ADD_FAILURE() << "step \"" << steps_[current_].name << "\" did not finish";
      frame.close();
    }
  }

  // Clicks the item `id` of the last frame by input set on the toolkit's IO; false when absent.
  bool click(std::string_view id, std::optional<probe::Kind> kind = {}) {
    for (const probe::Item& item : recorder_.last()) {
      if ((item.id == id || item.id.ends_with("/" + std::string(id))) && (!kind || item.kind == *kind)) {
        click_ = item;
        click_phase_ = 0;
        return true;
      }
    }
    return false;
  }
  std::optional<probe::Item> find(std::string_view id, std::optional<probe::Kind> kind = {}) const {
    for (const probe::Item& item : recorder_.last()) {
      if ((item.id == id || item.id.ends_with("/" + std::string(id))) && (!kind || item.kind == *kind)) return item;
    }
    return std::nullopt;
  }
  bool finished() const { return current_ == steps_.size(); }
  probe::Recorder& recorder() { return recorder_; }

 private:
  struct Named {
    std::string name;
    Step step;
  };
  std::vector<Named> steps_;
  std::size_t current_ = 0;
  std::optional<std::chrono::steady_clock::time_point> started_;
  probe::Recorder recorder_;
  std::optional<probe::Item> click_;
  int click_phase_ = 0;
};

// A screenshot step: waits `frames` frames for the view to settle, then saves and checks it.
Script::Step shot(std::string name, int frames = 3) {
  auto waited = std::make_shared<int>(0);
  return [name, frames, waited](window::Frame& frame) {
    if ((*waited)++ < frames) return false;
    const std::filesystem::path path = kShots / (name + ".png");
    EXPECT_TRUE(frame.screenshot(path)) << path;
    EXPECT_TRUE(varied(path)) << path << " is of one colour";
    return true;
  };
}

class GuiSmoke : public ::testing::Test {
 protected:
  GuiSmoke() {
    std::filesystem::create_directories(kShots);
    std::filesystem::create_directories(root_);
  }
  ~GuiSmoke() override {
    probe::install(nullptr);
    std::filesystem::remove_all(root_);
  }

  SimProcess sim;
  std::filesystem::path root_ =
      std::filesystem::temp_directory_path() / ("quorvel-gui-smoke-" + std::to_string(::getpid()));
};

// Blocks made with the bottom bar's button, one after another, until `done` holds: a click, the
// L1 block that carries the attempt's BMM request once the simulator holds it, then the
// button's "Mined block {height}".
Script::Step mine_until(Script& script, SimProcess& sim, const app::App& app, std::function<bool()> done) {
  struct Attempt {
    bool clicked = false;
    bool carried = false;
    std::string outcome;
  };
  auto attempt = std::make_shared<Attempt>();
  return [&script, &sim, &app, done, attempt](window::Frame&) {
    if (!attempt->clicked) {
      if (done()) return true;
      const auto button = script.find(miner::kMineButton, probe::Kind::Button);
      if (!button || !button->enabled) return false;
      const std::optional<uint32_t> height = app.node->try_get_height();
      attempt->outcome = "Mined block " + std::to_string(height ? *height + 1 : 0);
      attempt->clicked = script.click(miner::kMineButton, probe::Kind::Button);
      return false;
    }
    if (!attempt->carried) {
      if (sim.control("bmm_requests").empty()) return false;
      sim.control("mine");
      attempt->carried = true;
      return false;
    }
    if (script.find(attempt->outcome, probe::Kind::Label)) *attempt = Attempt{};
    return false;
  };
}

// The deposit panel's width over the width of the Transfer sub-tab's two panels; none while
// either is not drawn.
std::optional<float> deposit_share(const Script& script) {
  const auto deposit = script.find("deposit", probe::Kind::Panel);
  const auto withdrawal = script.find("withdrawal", probe::Kind::Panel);
  if (!deposit || !withdrawal) return std::nullopt;
  return (deposit->x1 - deposit->x0) / (withdrawal->x1 - deposit->x0);
}

TEST_F(GuiSmoke, EveryTabHoldingDataTheRealClickAndTheMiningButton) {
  std::optional<app::App> app(app::App::create(quorvel_sim::testing::app_settings(root_, sim)));
  Script script;
  probe::install(&script.recorder());

  WindowInputs inputs;
  auto give = [](app::App a) -> boost::asio::awaitable<app::App> { co_return a; };
  inputs.startup.emplace(platform::async::Promise<app::App>::spawn(app->runtime->executor(), give(*app)));

  script.then("the seed window", [&](window::Frame& frame) {
    return frame.app().app() != nullptr && script.find("Set Seed", probe::Kind::Window).has_value();
  });
  script.then("00-set-seed", shot("00-set-seed"));
  script.then("generate", [&](window::Frame&) { return script.click("generate", probe::Kind::Button); });
  script.then("set", [&](window::Frame&) {
    auto set = script.find("set", probe::Kind::Button);
    return set && set->enabled && script.click("set", probe::Kind::Button);
  });
  script.then("the tabs", [&](window::Frame&) { return script.find("Console / Logs").has_value(); });

  // The data the tabs show: a deposit taken over by the first block (the balance is read once
  // the wallet reports it), a withdrawal mined until its bundle is pending, a pooled transfer.
  script.then("deposit", [&](window::Frame&) {
    sim.control("deposit", {{"address", app->wallet.get_new_address().as_base58()},
                            {"value_sats", 200'000'000},
                            {"fee_sats", 1'000}});
    sim.control("mine");
    return true;
  });
  script.then("first block", mine_until(script, sim, *app, [&] { return app->node->try_get_height().has_value(); }));
  script.then("balance", [&](window::Frame&) {
    return std::any_of(script.recorder().last().begin(), script.recorder().last().end(),
                       [](const probe::Item& i) { return i.text == "Balance: \u20BF2"; });
  });
  script.then("withdrawal", [&](window::Frame&) {
    auto withdrawal = app->wallet.create_withdrawal(
        app->node->get_tip_accumulator(), platform::bitcoin::Address::parse("bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"),
        50'000'000, 100'000, 10'000);
    app->runtime->block_on(app->sign_and_send(std::move(withdrawal)));
    return true;
  });
  script.then("bundle", mine_until(script, sim, *app, [&] {
                return app->node->try_get_pending_withdrawal_bundle_only().has_value();
              }));
  script.then("transfer", [&](window::Frame&) {
    auto transfer = app->wallet.create_transaction(app->node->get_tip_accumulator(), app->wallet.get_new_address(),
                                                   30'000'000, 20'000);
    app->runtime->block_on(app->sign_and_send(std::move(transfer)));
    return app->node->get_all_transactions().size() == 1;
  });

  // Every tab, and the two sub-tabs of Parent Chain and of Coins.
  auto sub_tab = [&](std::string id) {
    return [&script, id](window::Frame&) { return script.click(id, probe::Kind::Selectable); };
  };
  for (std::size_t i = 0; i < kTabs.size(); ++i) {
    const Tab tab = kTabs[i];
    const std::string name = (i + 1 < 10 ? "0" : "") + std::to_string(i + 1) + "-" + file_name(label(tab));
    if (tab == Tab::Coins) {
      // The real X click: xdotool finds the window by its title and clicks the tab's label.
      // A click that X delivered before the window took input is not seen: once xdotool has
      // ended and the tab is still not selected after a few frames, it clicks again.
      struct RealClick {
        std::jthread runner;
        std::atomic<bool> ended{false};
        int frames_after = 0;
        int tries = 0;
      };
      script.then("real click on " + name, [&, tab, click = std::make_shared<RealClick>()](window::Frame& frame) {
        if (frame.app().selected() == tab) {
          if (click->runner.joinable()) click->runner.join();
          return true;
        }
        if (click->runner.joinable()) {
          if (!click->ended || ++click->frames_after < 30) return false;
          click->runner.join();
        }
        if (click->tries == 5) return false;
        auto item = script.find(label(tab), probe::Kind::Selectable);
        const auto tabs = script.find("tabs", probe::Kind::Panel);
        if (!item || !tabs) return false;
        ++click->tries;
        click->ended = false;
        click->frames_after = 0;
        // Then the pointer goes to the empty end of the tab bar, so that the screenshots show
        // no label lit by hover.
        const std::string command = "xdotool search --sync --name '^Quorvel$' mousemove --window %1 " +
                                    std::to_string(static_cast<int>(item->centre_x())) + " " +
                                    std::to_string(static_cast<int>(item->centre_y())) + " click 1" +
                                    " mousemove --window %1 " + std::to_string(static_cast<int>(tabs->x1) - 8) +
                                    " " + std::to_string(static_cast<int>(item->centre_y()));
        click->runner = std::jthread([command, click = click.get()] {
          EXPECT_EQ(std::system(command.c_str()), 0) << command;
          click->ended = true;
        });
        return false;
      });
    } else {
      script.then("select " + name, [tab](window::Frame& frame) {
        frame.app().select(tab);
        return true;
      });
    }
    if (tab == Tab::ParentChain) {
      script.then(name + "-transfer", shot(name + "-transfer"));
      script.then("info", sub_tab("parent_chain_tabs/Info"));
      script.then("the chain info", [&](window::Frame&) { return script.find("Mainchain tip height: ").has_value(); });
      script.then(name + "-info", shot(name + "-info"));
      script.then("transfer", sub_tab("parent_chain_tabs/Transfer"));
    } else if (tab == Tab::Coins) {
      script.then("the receive address", [&](window::Frame&) { return script.find("receive/generate").has_value(); });
      script.then(name + "-transfer-receive", shot(name + "-transfer-receive"));
      script.then("builder", sub_tab("coins_tabs/Transaction Builder"));
      script.then(name + "-transaction-builder", shot(name + "-transaction-builder"));
    } else if (tab == Tab::MemPoolExplorer) {
      script.then("the pooled transfer", [&](window::Frame&) {
        return std::any_of(script.recorder().last().begin(), script.recorder().last().end(),
                           [](const probe::Item& i) { return i.text.starts_with("Txid:"); });
      });
      script.then(name, shot(name));
    } else {
      script.then(name, shot(name));
    }
  }

  // The deposit panel takes half of the Transfer sub-tab at 1280 and after a resize to 1000.
  script.then("select the transfer panel", [](window::Frame& frame) {
    frame.app().select(Tab::ParentChain);
    return true;
  });
  script.then("half at 1280", [&](window::Frame&) {
    const auto share = deposit_share(script);
    if (!share) return false;
    const auto withdrawal = script.find("withdrawal", probe::Kind::Panel);
    EXPECT_GT(withdrawal->x1, 1200.0f);
    EXPECT_NEAR(*share, 0.5f, 0.01f);
    return true;
  });
  script.then("resize", [](window::Frame& frame) {
    frame.resize(1000, 720);
    return true;
  });
  script.then("half at 1000", [&](window::Frame&) {
    const auto withdrawal = script.find("withdrawal", probe::Kind::Panel);
    if (!withdrawal || withdrawal->x1 > 1000) return false;
    EXPECT_GT(withdrawal->x1, 950.0f);
    EXPECT_NEAR(*deposit_share(script), 0.5f, 0.01f);
    return true;
  });
  script.then("02-parent-chain-1000", shot("02-parent-chain-1000"));
  // The mempool explorer at 1000: the columns that no longer fit beside the list wrap below it.
  script.then("select the mempool explorer", [](window::Frame& frame) {
    frame.app().select(Tab::MemPoolExplorer);
    return true;
  });
  script.then("the pooled transfer at 1000", [&](window::Frame&) {
    return std::any_of(script.recorder().last().begin(), script.recorder().last().end(),
                       [](const probe::Item& i) { return i.text.starts_with("Txid:"); });
  });
  script.then("04-mempool-explorer-1000", shot("04-mempool-explorer-1000"));

  window::run_window(std::move(inputs), window::RunOptions{root_, {}}, &script);
  EXPECT_TRUE(script.finished());
  EXPECT_TRUE(std::filesystem::exists(root_ / "imgui.ini"));
  probe::install(nullptr);
  EXPECT_TRUE(quorvel_sim::testing::eventually([&] { return app->task_handle.use_count() == 1; }));
  app.reset();
}

TEST_F(GuiSmoke, WithoutANode) {
  Script script;
  probe::install(&script.recorder());
  script.then("the notice", [&](window::Frame&) {
    return std::any_of(script.recorder().last().begin(), script.recorder().last().end(),
                       [](const probe::Item& i) { return i.text == kNodeNotRunning; });
  });
  script.then("no-node", shot("no-node"));
  window::run_window(WindowInputs{}, window::RunOptions{}, &script);
  EXPECT_TRUE(script.finished());
}

}  // namespace
}  // namespace quorvel_node::gui
