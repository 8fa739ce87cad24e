// The "Withdrawals" tab. Drawn as its heading until the tab itself is built.
#pragma once

namespace quorvel_node::app {
class App;
}

namespace quorvel_node::gui::withdrawals {

class Withdrawals {
 public:
  Withdrawals() = default;
  // Draws the tab into the current region; `app` is null while the node is not running.
  void show(const app::App* app);
};

}  // namespace quorvel_node::gui::withdrawals
