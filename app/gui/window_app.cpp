/*
 * Draws the node's whole window once per frame and takes in the results of start-up as they
 * arrive. Each frame first polls the two pending promises, then draws either the seed window alone
 * or the tab bar, the selected view and the bottom bar. The App arrives at most once through the
 * start-up promise, and from then on `app_` is what the views draw from. The selected tab is the
 * state shared between the tab bar and the view drawn below it.
 */
#include "app/gui/window_app.hpp"

#include <imgui.h>

#include "app/app/app.hpp"
#include "app/gui/widgets.hpp"
#include "platform/log/log.hpp"

namespace quorvel_node::gui {
namespace {

constexpr ImGuiWindowFlags kRootFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// The whole display as one undecorated window.
void begin_root() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  // Position and size are set before Begin because the toolkit applies them to the next window
  // begun; setting them on every frame makes the root follow a resize.
  ImGui::SetNextWindowSize(viewport->WorkSize);
  ImGui::Begin("##root", nullptr, kRootFlags);
}

}  // namespace

std::string_view label(Tab tab) {
  switch (tab) {
    case Tab::Quorvel:
      return "Quorvel";
    case Tab::ParentChain:
      return "Parent Chain";
    case Tab::Coins:
      return "Coins";
    case Tab::MemPoolExplorer:
      return "Mempool Explorer";
    case Tab::BlockExplorer:
      return "Block Explorer";
    case Tab::Withdrawals:
      return "Withdrawals";
    case Tab::ConsoleLogs:
      return "Console / Logs";
  }
  // Reached only for a value outside the enumeration; a tab added without a case above would show
  // an empty label.
  return "";
}

WindowApp::WindowApp(WindowInputs inputs)
    : startup_(std::move(inputs.startup)),
      server_error_(std::move(inputs.server_error)),
      console_logs_(std::move(inputs.line_buffer), std::move(inputs.rpc_url), inputs.console_timeout_seconds) {}

WindowApp::~WindowApp() = default;

// Stores the window's own copy of the App and rebuilds the four views that are constructed from
// one. The other views keep their objects and get the App as an argument when they are drawn.
void WindowApp::attach(const app::App& app) {
  app_ = std::make_unique<app::App>(app);
  bottom_panel_ = BottomPanel(app);
  coins_ = coins::Coins(app);
  block_explorer_ = block_explorer::BlockExplorer(app);
  parent_chain_ = parent_chain::ParentChain(app);
}

// Takes each outcome at most once: the promise is reset as soon as it yields, so later frames skip
// it and `starting()` turns false whether start-up succeeded or failed.
void WindowApp::poll_inputs() {
  if (startup_) {
    if (auto outcome = startup_->try_take()) {
      startup_.reset();
      // A construction error is the program's to report; the window only loses its App.
      if (outcome->has_value()) attach(std::move(*outcome).value());
    }
  }
  if (server_error_) {
    if (auto outcome = server_error_->try_take()) {
      server_error_.reset();
      if (outcome->has_value()) {
        // A null pointer means the server started, so only a real error reaches the console.
        if (std::exception_ptr error = std::move(*outcome).value()) console_logs_.set_server_error(error);
      }
    }
  }
}

// Dereferences `app_` unchecked, so the caller must have tested it first, as `frame` does.
bool WindowApp::needs_seed() const {
  try {
    return !app_->wallet.has_seed();
  } catch (const std::exception&) {
    // An unanswerable question is a wallet without a seed.
    return true;
  }
}

void WindowApp::draw_tabs() {
  widgets::Panel panel("tabs", ImVec2(0, ImGui::GetFrameHeightWithSpacing()));
  bool first = true;
  for (Tab tab : kTabs) {
    if (!first) ImGui::SameLine();
    first = false;
    // The new selection already counts for this frame, since `draw_selected` runs after the tab
    // bar.
    if (widgets::selectable_label(label(tab), tab == selected_) && tab != selected_) selected_ = tab;
  }
}

void WindowApp::draw_selected() {
  const app::App* app = app_.get();
  switch (selected_) {
    case Tab::Quorvel:
      // This view takes a reference and so needs an App; the other views accept a null pointer.
      if (app != nullptr) {
        quorvel_.show(*app);
      } else {
        widgets::label(starting() ? kNodeStarting : kNodeNotRunning);
      }
      break;
    case Tab::ParentChain:
      parent_chain_.show(app);
      break;
    case Tab::Coins:
      coins_.show(app);
      break;
    case Tab::MemPoolExplorer:
      mempool_explorer_.show(app);
      break;
    case Tab::BlockExplorer:
      block_explorer_.show(app);
      break;
    case Tab::Withdrawals:
      withdrawals_.show(app);
      break;
    case Tab::ConsoleLogs:
      console_logs_.show(app);
      break;
  }
}

void WindowApp::frame() {
  poll_inputs();
  begin_root();
  if (app_ && needs_seed()) {
    // The root is ended while still empty, so the tabs and the bottom bar stay out of reach until
    // a seed exists. Every Begin needs its End, also on this early return.
    ImGui::End();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The pivot of one half on both axes puts the window's middle, not its top left corner, on the
    // centre of the display.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::Begin("Set Seed", nullptr,
                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    probe::record(probe::Kind::Window, "Set Seed", "Set Seed", true, widgets::text_colour());
    {
      probe::Scope scope("Set Seed");
      set_seed_.show(*app_);
    }
    ImGui::End();
    return;
  }
  draw_tabs();
  const float bottom_height = ImGui::GetFrameHeightWithSpacing() + ImGui::GetStyle().WindowPadding.y;
  {
    // The negative height leaves `bottom_height` free below the panel for the bar. The block ends
    // the panel before the next one begins.
    widgets::Panel central("central", ImVec2(0, -bottom_height));
    draw_selected();
  }
  {
    widgets::Panel bottom("bottom_panel", ImVec2(0, 0), false, ImGuiWindowFlags_NoScrollbar);
    bottom_panel_.show(miner_);
  }
  ImGui::End();
}

}  // namespace quorvel_node::gui
