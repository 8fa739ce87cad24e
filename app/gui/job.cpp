#include "app/gui/job.hpp"

#include <imgui.h>

#include "app/gui/widgets.hpp"

namespace quorvel_node::gui {

void show_outcome(bool running, const std::optional<ClickOutcome>& outcome) {
  if (running) {
    widgets::spinner();
    return;
  }
  if (!outcome) return;
  if (outcome->ok)
    widgets::label(outcome->text);
  else
    widgets::coloured_label(kErrorRed, outcome->text);
}

}  // namespace quorvel_node::gui
