#include "app/gui/coins.hpp"

#include "app/gui/widgets.hpp"

namespace quorvel_node::gui::coins {

Coins::Coins(const app::App&) {}

void Coins::show(const app::App*) { widgets::heading("Coins"); }

}  // namespace quorvel_node::gui::coins
