#include "app/gui/block_explorer.hpp"

#include "app/gui/widgets.hpp"

namespace quorvel_node::gui::block_explorer {

BlockExplorer::BlockExplorer(const app::App&) {}

void BlockExplorer::show(const app::App*) { widgets::heading("Block Explorer"); }

}  // namespace quorvel_node::gui::block_explorer
