/*
 * Refreshes and draws the parent chain figures. refresh starts fetch as a background job, pick_up
 * stores its result or error text in parent_chain_info_, and show calls pick_up first so that a
 * finished job is drawn at once. The stored variant tells success (Inner) from failure (text), and
 * each new outcome replaces the one before.
 */
#include "app/gui/parent_chain/info.hpp"

#include <utility>

#include "app/app/enforcer_call.hpp"
#include "app/gui/util.hpp"
#include <imgui.h>
#include "app/gui/widgets.hpp"

namespace quorvel_node::gui::parent_chain::info {

std::array<InfoRow, 3> rows(const Inner& inner) {
  return {{
      {"Mainchain tip hash: ", inner.mainchain_tip.block_hash.to_string(), true},
      {"Mainchain tip height: ", std::to_string(inner.mainchain_tip.height), true},
      {"Sidechain wealth: ", util::coin_amount_text(inner.sidechain_wealth), false},
  }};
}

boost::asio::awaitable<Inner> fetch(app::App app) {
  Inner inner;
  auto tip = app::bounded_enforcer_call(app.timing, app.node->validator().get_chain_tip(), app::Expiry::NothingDone);
  // The tip is awaited before the wealth read starts, so a failed enforcer call ends the refresh
  // without touching the node's wealth.
  inner.mainchain_tip = co_await std::move(tip);
  // The lambda captures its own copy of app.node, since it runs on the blocking pool.
  auto wealth = app.runtime->handle().run_blocking([node = app.node] { return node->get_sidechain_wealth(); });
  inner.sidechain_wealth = co_await std::move(wealth);
  co_return inner;
}

Info::Info(const app::App* app) {
  if (app) refresh(*app);
}

void Info::refresh(const app::App& app) { refresh_promise_.start(app, fetch(app)); }

void Info::pick_up() {
  std::optional<platform::async::Outcome<Inner>> outcome = refresh_promise_.poll();
  // Without a finished job the earlier result is left as it is.
  if (!outcome) return;
  if (outcome->has_value())
    parent_chain_info_ = std::move(*outcome).value();
  else
    parent_chain_info_ = util::cause_chain(outcome->error());
}

void Info::show(const app::App* app) {
  pick_up();
  // Read before the button, so the spinner for a click appears from the next frame on.
  const bool running = refreshing();
  // Dereferencing app relies on a disabled button not reporting a click.
  if (widgets::button("Refresh", app && !running)) refresh(*app);
  if (running) {
    ImGui::SameLine();
    widgets::spinner();
    ImGui::SameLine();
    widgets::label("Refreshing parent chain info...");
  }
  if (!parent_chain_info_) return;
  if (const auto* inner = std::get_if<Inner>(&*parent_chain_info_)) {
    for (const InfoRow& row : rows(*inner)) {
      widgets::monospace_label(row.label);
      ImGui::SameLine();
      util::UiExt::monospace_selectable_singleline(row.clip, row.value);
    }
  } else {
    util::UiExt::monospace_selectable_multiline(std::get<std::string>(*parent_chain_info_));
  }
}

}  // namespace quorvel_node::gui::parent_chain::info
