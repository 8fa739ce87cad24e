/*
 * Draws the row of sub-tabs, then passes the frame to the selected panel. A click sets tab before
 * the panel is chosen, so the new panel is drawn in the same frame.
 */
#include "app/gui/parent_chain.hpp"

#include <imgui.h>

#include "app/gui/probe.hpp"
#include "app/gui/widgets.hpp"

namespace quorvel_node::gui::parent_chain {

std::string_view label(Tab tab) { return tab == Tab::Transfer ? "Transfer" : "Info"; }

void ParentChain::show(const app::App* app) {
  {
    probe::Scope scope("parent_chain_tabs");
    for (Tab t : {Tab::Transfer, Tab::Info}) {
      if (t != Tab::Transfer) ImGui::SameLine();
      if (widgets::selectable_label(label(t), tab == t)) tab = t;
    }
  }
  widgets::separator();
  if (tab == Tab::Info)
    info.show(app);
  else
    transfer.show(app);
}

}  // namespace quorvel_node::gui::parent_chain
