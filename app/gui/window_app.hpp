// The window's application object: the seven tabs, the bottom bar, the seed window and the
// console, drawn once per frame. It starts without an App and takes one when the start-up
// outcome arrives; until then (and for good when start-up failed) every view has its no-App form.
#pragma once

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app/app.hpp"
#include "app/gui/block_explorer.hpp"
#include "app/gui/bottom_panel.hpp"
#include "app/gui/coins.hpp"
#include "app/gui/console_logs.hpp"
#include "app/gui/mempool_explorer.hpp"
#include "app/gui/miner.hpp"
#include "app/gui/parent_chain.hpp"
#include "app/gui/quorvel.hpp"
#include "app/gui/seed.hpp"
#include "app/gui/withdrawals.hpp"
#include "app/line_buffer.hpp"
#include "platform/async/promise.hpp"

namespace quorvel_node::gui {

enum class Tab { Quorvel, ParentChain, Coins, MemPoolExplorer, BlockExplorer, Withdrawals, ConsoleLogs };

inline constexpr std::array<Tab, 7> kTabs = {Tab::Quorvel,       Tab::ParentChain, Tab::Coins,      Tab::MemPoolExplorer,
                                             Tab::BlockExplorer, Tab::Withdrawals, Tab::ConsoleLogs};
std::string_view label(Tab tab);

inline constexpr const char* kNodeStarting = "The node is starting; see the Console / Logs tab.";
inline constexpr const char* kNodeNotRunning = "The node is not running; see the Console / Logs tab.";

// What the program hands the window.
struct WindowInputs {
  // The start-up outcome: the App, or the error that stopped its construction (dropped here).
  // None: start-up has already failed.
  std::optional<platform::async::Promise<app::App>> startup;
  // The RPC server's error when it fails (a null pointer when it started); none: no server.
  std::optional<platform::async::Promise<std::exception_ptr>> server_error;
  // The node's own RPC listener that the console sends to.
  std::string rpc_url;
  line_buffer::LineBuffer line_buffer{4096};
  // The console's request time-out in seconds; none: the client's 60.
  std::optional<std::uint64_t> console_timeout_seconds;
};

class WindowApp {
 public:
  explicit WindowApp(WindowInputs inputs);
  ~WindowApp();
  WindowApp(const WindowApp&) = delete;
  WindowApp& operator=(const WindowApp&) = delete;

  // Draws one frame; call between the toolkit's NewFrame and Render.
  void frame();

  Tab selected() const { return selected_; }
  void select(Tab tab) { selected_ = tab; }
  const app::App* app() const { return app_.get(); }
  // Whether the start-up outcome is still awaited.
  bool starting() const { return startup_.has_value(); }

 private:
  void poll_inputs();
  void attach(const app::App& app);
  bool needs_seed() const;
  void draw_tabs();
  void draw_selected();

  std::optional<platform::async::Promise<app::App>> startup_;
  std::optional<platform::async::Promise<std::exception_ptr>> server_error_;
  Tab selected_ = Tab::Quorvel;
  seed::SetSeed set_seed_;
  miner::Miner miner_;
  console_logs::ConsoleLogs console_logs_;
  quorvel::Quorvel quorvel_;
  parent_chain::ParentChain parent_chain_;
  coins::Coins coins_;
  mempool_explorer::MemPoolExplorer mempool_explorer_;
  block_explorer::BlockExplorer block_explorer_;
  withdrawals::Withdrawals withdrawals_;
  BottomPanel bottom_panel_;
  // Last: the views' tasks are cancelled before the window lets go of its App.
  std::unique_ptr<app::App> app_;
};

}  // namespace quorvel_node::gui
