/*
 * Once per frame, show first collects a finished mining attempt through poll, then draws the tip
 * and, given an App, the button and the state of the attempt. A click spawns the attempt coroutine
 * on the App's local pool and keeps its promise in attempt_, whose presence is the running flag.
 * poll empties attempt_ before it fills outcome_, and a click clears outcome_, so spinner and
 * outcome text exclude each other.
 */
#include "app/gui/miner.hpp"

#include <imgui.h>

#include "app/app/app.hpp"
#include "app/gui/util.hpp"
#include "app/gui/widgets.hpp"
#include "platform/log/log.hpp"

namespace quorvel_node::gui::miner {
namespace {

// Takes the App by value, so the coroutine keeps its own copy while suspended.
boost::asio::awaitable<app::MinedBlock> attempt(app::App app) {
  platform::log::debug(kLogTarget, "Mining...");
  auto mined = app.mine(std::nullopt);
  co_return co_await std::move(mined);
}

}  // namespace

void Miner::poll() {
  if (!attempt_) return;
  auto outcome = attempt_->try_take();
  // Nothing to take yet: attempt_ stays set and the button stays disabled.
  if (!outcome) return;
  attempt_.reset();
  if (outcome->has_value()) {
    outcome_ = Outcome{false, "Mined block " + std::to_string(std::move(*outcome).value().height)};
  } else {
    const std::string chain = util::cause_chain(outcome->error());
    platform::log::error(kLogTarget, chain);
    outcome_ = Outcome{true, chain};
  }
}

void Miner::show(const app::App* app) {
  poll();
  std::uint32_t height = 0;
  // Without a readable tip the label shows "00000000..." at height 0.
  std::string hash(64, '0');
  if (app != nullptr) {
    try {
      height = app->node->try_get_height().value_or(0);
      if (auto best = app->node->try_get_best_hash()) hash = best->to_string();
    } catch (const std::exception&) {
      // An unreadable tip shows as no tip.
    }
  }
  ImGui::SameLine();
  widgets::label("Block height: ");
  ImGui::SameLine(0, 0);
  widgets::monospace_label(std::to_string(height));
  ImGui::SameLine();
  widgets::label("Best hash: ");
  ImGui::SameLine(0, 0);
  widgets::monospace_label(hash.substr(0, 8) + "...");
  if (app == nullptr) return;
  ImGui::SameLine();
  if (widgets::button(kMineButton, !running())) {
    outcome_.reset();
    attempt_.emplace(platform::async::Promise<app::MinedBlock>::spawn(app->local_pool->executor(), attempt(*app)));
  }
  // Asks running() again after the button, so the spinner appears in the very frame of the click.
  if (running()) {
    ImGui::SameLine();
    widgets::spinner();
  } else if (outcome_) {
    ImGui::SameLine();
    if (outcome_->failed) {
      widgets::coloured_label(widgets::kWarningRed, outcome_->text);
    } else {
      widgets::label(outcome_->text);
    }
  }
}

}  // namespace quorvel_node::gui::miner
