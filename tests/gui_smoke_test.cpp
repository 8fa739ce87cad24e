// The real window under Xvfb with Mesa's software renderer: an App against the simulated L1,
// `run_window` driven by a script around each frame. It sets the seed, saves a screenshot of
// every tab (tests/gui-smoke/NN-<tab>.png in the build tree), selects one tab by a real X click
// (xdotool), mines a block with the bottom bar's button, and saves the window without a node.
// Every frame must leave no OpenGL error; no screenshot may be of one colour.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb/stb_image.h>

#include <unistd.h>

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
#include "tests/support/captured_log.hpp"
#include "tests/support/sim_process.hpp"

namespace quorvel_node::gui {
namespace {

using namespace std::chrono_literals;
using quorvel_sim::testing::SimProcess;

const std::filesystem::path kShots = std::filesystem::path(QUORVEL_BINARY_DIR) / "tests" / "gui-smoke";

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

TEST_F(GuiSmoke, EveryTabTheRealClickAndTheMiningButton) {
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
  // The balance is read once the wallet reports its seed; a deposit of 1 sat waits on the L1.
  script.then("deposit", [&](window::Frame&) {
    sim.control("deposit",
                {{"address", app->wallet.get_new_address().as_base58()}, {"value_sats", 1}, {"fee_sats", 1'000}});
    sim.control("mine");
    return true;
  });
  for (std::size_t i = 0; i < kTabs.size(); ++i) {
    const Tab tab = kTabs[i];
    const std::string name = (i + 1 < 10 ? "0" : "") + std::to_string(i + 1) + "-" + file_name(label(tab));
    if (tab == Tab::Coins) {
      // The real X click: xdotool finds the window by its title and clicks the tab's label.
      script.then("real click on " + name, [&, tab, clicked = std::make_shared<bool>(false),
                                            runner = std::make_shared<std::thread>()](window::Frame& frame) {
        if (!*clicked) {
          auto item = script.find(label(tab), probe::Kind::Selectable);
          if (!item) return false;
          *clicked = true;
          const std::string command = "xdotool search --sync --name '^Quorvel$' mousemove --window %1 " +
                                      std::to_string(static_cast<int>(item->centre_x())) + " " +
                                      std::to_string(static_cast<int>(item->centre_y())) + " click 1";
          *runner = std::thread([command] { EXPECT_EQ(std::system(command.c_str()), 0) << command; });
        }
        if (frame.app().selected() != tab) return false;
        runner->join();
        return true;
      });
    } else {
      script.then("select " + name, [tab](window::Frame& frame) {
        frame.app().select(tab);
        return true;
      });
    }
    script.then(name, shot(name));
  }
  // The mining button: the request, the L1 block that carries it, the block.
  script.then("mine", [&](window::Frame&) { return script.click(miner::kMineButton, probe::Kind::Button); });
  script.then("request held", [&](window::Frame&) {
    if (sim.control("bmm_requests").empty()) return false;
    sim.control("mine");
    return true;
  });
  script.then("mined", [&](window::Frame&) {
    return std::any_of(script.recorder().last().begin(), script.recorder().last().end(),
                       [](const probe::Item& i) { return i.text.starts_with("Mined block "); });
  });
  script.then("balance", [&](window::Frame&) {
    return std::any_of(script.recorder().last().begin(), script.recorder().last().end(),
                       [](const probe::Item& i) { return i.text == "Balance: \u20BF0.00000001"; });
  });
  script.then("08-mined", shot("08-mined"));

  window::run_window(std::move(inputs), window::RunOptions{root_, {}}, &script);
  EXPECT_TRUE(script.finished());
  EXPECT_TRUE(std::filesystem::exists(root_ / "imgui.ini"));
  EXPECT_TRUE(app->node->try_get_height().has_value());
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
