// The bottom bar's left part: the wallet's balance, read again each time the wallet reports a
// change (never on a timer), then the miner's readout and button pushed to the right edge.
#pragma once

#include <cstdint>
#include <optional>

#include "app/util/promise_stream.hpp"

namespace quorvel_node::app {
class App;
}

namespace quorvel_node::gui {

namespace miner {
class Miner;
}

inline constexpr const char* kGuiLogTarget = "quorvel_node::gui";

class BottomPanel {
 public:
  // Without an App: the balance stays "Loading balance".
  BottomPanel() = default;
  // Subscribes to the wallet's changes; the first wait starts at once on the App's run time.
  explicit BottomPanel(const app::App& app);
  ~BottomPanel();
  BottomPanel(BottomPanel&&) noexcept;
  BottomPanel& operator=(BottomPanel&&) noexcept;

  // Reads the balance when a change arrived, then draws the row.
  void show(miner::Miner& miner);

 private:
  void update();
  enum class State { NotLoaded, Loaded, Failed };
  std::optional<quorvel_node::util::PromiseStream> stream_;
  // Declared after the stream: released first, on the window's thread.
  std::unique_ptr<app::App> app_;
  State state_ = State::NotLoaded;
  std::uint64_t total_sats_ = 0;
};

}  // namespace quorvel_node::gui
