// The "Parent Chain" tab: the "Transfer" sub-tab (deposit and withdrawal forms) and the "Info"
// sub-tab (the enforcer's mainchain tip and the sidechain's wealth).
#pragma once

#include <string_view>

#include "app/gui/parent_chain/info.hpp"
#include "app/gui/parent_chain/transfer.hpp"

namespace quorvel_node::gui::parent_chain {

enum class Tab { Transfer, Info };
// "Transfer", "Info".
std::string_view label(Tab tab);

class ParentChain {
 public:
  // Without a node: no refresh starts.
  ParentChain() = default;
  // The Info panel's first refresh starts at once.
  explicit ParentChain(const app::App& app) : info(&app) {}

  info::Info info;
  transfer::Transfer transfer;
  Tab tab = Tab::Transfer;

  // The sub-tab row, then the selected sub-tab.
  void show(const app::App* app);
};

}  // namespace quorvel_node::gui::parent_chain
