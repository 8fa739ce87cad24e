/*
 * Draws the balance and the miner's controls as one row. Each frame polls the wallet's change
 * stream; an arrived change triggers a balance read, whose result sets the state that picks the
 * text. Without an App nothing is polled and the state stays NotLoaded.
 */
#include "app/gui/bottom_panel.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app/app.hpp"
#include "app/gui/fonts.hpp"
#include "app/gui/miner.hpp"
#include "app/gui/util.hpp"
#include "app/gui/widgets.hpp"
#include "platform/log/log.hpp"

namespace quorvel_node::gui {

// The icon's orange.
constexpr widgets::Rgba kCoinOrange{247, 147, 26, 255};

BottomPanel::BottomPanel(const app::App& app)
    : stream_(std::in_place, app.runtime->executor(), app.wallet.watch()), app_(std::make_unique<app::App>(app)) {}

// The destructor and moves are defined here because the header only declares App, and unique_ptr
// needs the full type to delete it.
BottomPanel::~BottomPanel() = default;
BottomPanel::BottomPanel(BottomPanel&&) noexcept = default;
BottomPanel& BottomPanel::operator=(BottomPanel&&) noexcept = default;

void BottomPanel::update() {
  if (!app_ || !stream_) return;
  if (stream_->poll_next() != quorvel_node::util::PromiseStream::Poll::Item) return;
  try {
    total_sats_ = app_->wallet.get_balance().total_sats;
    state_ = State::Loaded;
  } catch (const std::exception& e) {
    platform::log::error(kGuiLogTarget, "Failed to update balance: " + util::cause_chain(e));
    // The old total is kept but not shown; the next wallet change tries again.
    state_ = State::Failed;
  }
}

void BottomPanel::show(miner::Miner& miner) {
  update();
  widgets::RightAlignedRow row("cal_target_size");
  switch (state_) {
    case State::NotLoaded:
      util::UiExt::monospace_selectable_singleline(false, "Loading balance");
      break;
    case State::Failed:
      util::UiExt::monospace_selectable_singleline(false, "Balance error, check logs");
      break;
    case State::Loaded: {
      ImWchar icon_text[2] = {fonts::kCoinIcon, 0};
      char utf8[8] = {};
      // The end pointer stops before the terminating zero, so exactly one character is converted.
      ImTextStrToUtf8(utf8, sizeof utf8, icon_text, icon_text + 1);
      widgets::coloured_label(kCoinOrange, utf8);
      ImGui::SameLine();
      util::UiExt::monospace_selectable_singleline(false, "Balance: " + util::show_btc_amount(total_sats_));
      break;
    }
  }
  row.spacer();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  // The pointer is null when the panel was built without an App.
  miner.show(app_.get());
}

}  // namespace quorvel_node::gui
