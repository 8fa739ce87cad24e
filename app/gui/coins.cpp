/*
 * Draws the two sub-tab labels in one row and, below them, only the selected panel.
 */
#include "app/gui/coins.hpp"

#include <imgui.h>

#include "app/gui/probe.hpp"
#include "app/gui/widgets.hpp"

namespace quorvel_node::gui::coins {

std::string_view label(Tab tab) { return tab == Tab::TransferReceive ? "Transfer & Receive" : "Transaction Builder"; }

void Coins::show(const app::App* app) {
  {
    probe::Scope scope("coins_tabs");
    for (Tab t : {Tab::TransferReceive, Tab::TransactionBuilder}) {
      if (t != Tab::TransferReceive) ImGui::SameLine();
      // A click sets the tab before the panel is chosen below, so the new panel appears in the
      // same frame.
      if (widgets::selectable_label(label(t), tab == t)) tab = t;
    }
  }
  widgets::separator();
  if (tab == Tab::TransactionBuilder)
    tx_builder.show(app);
  else
    transfer_receive.show(app);
}

}  // namespace quorvel_node::gui::coins
