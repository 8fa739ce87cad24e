// The "Quorvel" tab: the game as this node sees it, from a view refreshed in the background at
// most every 5 seconds (never waiting in a frame), the player's own game account, and the three
// forms that move money: "Buy keys", "Add funds" and "Cash out". Each form checks its input in
// the frame, runs its game operation on the App's pinned pool and shows the outcome as one line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/play/game_view.hpp"
#include "app/play/move.hpp"
#include "platform/async/promise.hpp"

namespace quorvel_node::app {
class App;
}

namespace quorvel_node::gui::quorvel {

inline constexpr const char* kLogTarget = "quorvel_node::gui::quorvel";
inline constexpr const char* kGameWebAddress = "https://quorvel.org";
inline constexpr auto kRefreshInterval = std::chrono::seconds(5);
// The L1 fee of a deposit into the game account, in sats.
inline constexpr std::uint64_t kDepositFeeSats = 1'000;

// ---- Texts and checks of the tab, drawn from a view (pure) ----

// The clock: "{n} block(s) left" and whether it shows in warning red.
struct Clock {
  std::uint32_t blocks_left = 0;
  std::string text;
  bool red = false;
};
Clock clock_of(const play::GameView& view);
// "{} ECX" of three quarters of the pot, rounded down, without overflow.
std::uint64_t last_block_share(std::uint64_t pot);
// "block" for 1, else "blocks".
std::string_view blocks_word(std::uint64_t n);
// The buy button's text: "Not open yet" before the game opens, else "Buy {keys} key(s)".
std::string buy_button_text(const play::GameView& view, std::uint16_t keys);
// The price-step sentence of the buy form for the preview game.
std::string price_step_text(const play::GameView& view);
// keys × price, saturating at 2^64 − 1.
std::uint64_t saturating_cost(std::uint16_t keys, std::uint64_t price);

// What a form's click asks for after its input check, or the failure to show.
struct DepositRequest {
  std::uint64_t amount_sats = 0;
};
struct CashoutRequest {
  std::uint64_t amount_sats = 0;  // 0: everything
  std::optional<play::Address> dest;
};
std::variant<DepositRequest, std::string> check_deposit(std::string_view amount_text);
std::variant<CashoutRequest, std::string> check_cashout(std::string_view amount_text, std::string_view dest_text);

// ---- The forms' actions ----

// One form's background operation and its outcome, shown until the form is used again.
class Action {
 public:
  struct Outcome {
    bool success = false;
    std::string text;
  };

  // Starts `operation` on the App's pinned pool; its text (or its failure's cause chain, also
  // logged at WARN) becomes the outcome.
  void run(const app::App& app, boost::asio::awaitable<std::string> operation);
  // An input failure: shown at once, nothing started.
  void fail(std::string text);
  // Draws the outcome (gold for success, warning red for failure) or, while running, a spinner
  // with "Sending to eCash…".
  void show_result();
  bool running() const { return task_.has_value(); }
  const std::optional<Outcome>& outcome() const { return outcome_; }

 private:
  void poll();
  std::optional<platform::async::Promise<std::string>> task_;
  std::optional<Outcome> outcome_;
};

// ---- The tab ----

class Quorvel {
 public:
  // Takes a finished refresh, starts the next one when due, and draws the tab.
  void show(const app::App& app);
  // Draws from the cached view; `app` (may be null in tests) runs the forms' operations,
  // `has_wallet` says whether the node's enforcer has a wallet.
  void draw(const app::App* app, bool has_wallet);
  // A refresh's outcome: a view, or the text of its failure.
  void receive(std::variant<play::GameView, std::string> outcome);

 private:
  void refresh(const app::App& app);
  void show_content(const app::App* app, bool has_wallet);
  void show_game();
  void show_account();
  void show_buy(const app::App* app);
  void show_deposit(const app::App* app);
  void show_cashout(const app::App* app);

  Action buy_;
  Action deposit_;
  Action cashout_;
  std::optional<std::chrono::steady_clock::time_point> last_refresh_;
  std::optional<platform::async::Promise<play::GameView>> refreshing_;
  std::optional<play::GameView> view_;
  std::optional<std::string> error_;
  std::string deposit_amount_;
  std::string cashout_amount_;
  std::string cashout_dest_;
  std::uint16_t keys_ = 1;
};

}  // namespace quorvel_node::gui::quorvel
