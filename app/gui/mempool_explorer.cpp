#include "app/gui/mempool_explorer.hpp"

#include "app/gui/widgets.hpp"

namespace quorvel_node::gui::mempool_explorer {

void MemPoolExplorer::show(const app::App*) { widgets::heading("Mempool Explorer"); }

}  // namespace quorvel_node::gui::mempool_explorer
