// The "Quorvel" tab: the game as this node sees it, from a view refreshed in the background at
// most every 5 seconds, the player's account and the three forms that move money.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/play/game_view.hpp"
#include "platform/async/promise.hpp"

namespace quorvel_node::app {
class App;
}

namespace quorvel_node::gui::quorvel {

class Quorvel {
 public:
  // Draws the tab and starts a refresh when one is due.
  void show(const app::App& app);
};

}  // namespace quorvel_node::gui::quorvel
