#include "app/gui/parent_chain.hpp"

#include "app/gui/widgets.hpp"

namespace quorvel_node::gui::parent_chain {

ParentChain::ParentChain(const app::App&) {}

void ParentChain::show(const app::App*) { widgets::heading("Parent Chain"); }

}  // namespace quorvel_node::gui::parent_chain
