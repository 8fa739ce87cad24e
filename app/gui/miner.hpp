// The right part of the bottom bar: the node's tip (height and a shortened best hash) and the
// button that runs one block-production attempt. The attempt runs on the App's pinned pool; the
// button stays disabled while it runs, a spinner shows beside it, and its outcome ("Mined block
// {height}" or the failure's cause chain in red) stays until the next click.
#pragma once

#include <optional>
#include <string>

#include "app/app/block_template.hpp"
#include "platform/async/promise.hpp"

namespace quorvel_node::app {
class App;
}

namespace quorvel_node::gui::miner {

inline constexpr const char* kLogTarget = "quorvel_node::gui::miner";
inline constexpr const char* kMineButton = "Mine / Refresh Block";

class Miner {
 public:
  // Draws the readout, and with an App the button, on the current row.
  void show(const app::App* app);
  // Whether an attempt started here has not yet ended.
  bool running() const { return attempt_.has_value(); }

 private:
  void poll();
  // Dropping the window drops the attempt's handle, which cancels it.
  std::optional<platform::async::Promise<app::MinedBlock>> attempt_;
  struct Outcome {
    bool failed = false;
    std::string text;
  };
  std::optional<Outcome> outcome_;
};

}  // namespace quorvel_node::gui::miner
