#include "app/gui/withdrawals.hpp"

#include "app/gui/widgets.hpp"

namespace quorvel_node::gui::withdrawals {

void Withdrawals::show(const app::App*) { widgets::heading("Withdrawals"); }

}  // namespace quorvel_node::gui::withdrawals
