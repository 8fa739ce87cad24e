#include "app/gui/quorvel.hpp"

#include "app/gui/widgets.hpp"

namespace quorvel_node::gui::quorvel {

void Quorvel::show(const app::App&) { widgets::heading("Quorvel"); }

}  // namespace quorvel_node::gui::quorvel
