// The "Block Explorer" tab. Drawn as its heading until the tab itself is built.
#pragma once

namespace quorvel_node::app {
class App;
}

namespace quorvel_node::gui::block_explorer {

class BlockExplorer {
 public:
  BlockExplorer() = default;
  // With an App, when the node has started (the window's creation steps).
  explicit BlockExplorer(const app::App& app);
  // Draws the tab into the current region; `app` is null while the node is not running.
  void show(const app::App* app);
};

}  // namespace quorvel_node::gui::block_explorer
