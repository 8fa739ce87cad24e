/*
 * Draws the game tab from a cached view and keeps that cache fresh without holding up the frame.
 * show() first takes the result of a finished background read, then starts another if one is due,
 * then draws. A good result replaces the view and clears the error; a failed one only sets the
 * error, so the last good figures stay on screen below the red line. Drawing works on the cache
 * alone, which lets a constructed view go through receive() and draw() with a null app.
 */
#include "app/gui/quorvel.hpp"

#include <imgui.h>

#include <algorithm>
#include <limits>

#include "app/app/app.hpp"
#include "app/gui/fonts.hpp"
#include "app/gui/util.hpp"
#include "app/gui/widgets.hpp"
#include "lib/game/config.hpp"
#include "platform/bitcoin/hex.hpp"

namespace quorvel_node::gui::quorvel {
namespace {

// The game at the enforcer's L1 tip, as the node sees it.
boost::asio::awaitable<play::GameView> read_view(app::App app) {
  // The app is a by-value parameter, so the coroutine frame keeps its own copy while the read is
  // suspended.
  auto view = app.game_view();
  co_return co_await std::move(view);
}

std::string ecx_text(std::uint64_t sats) { return util::ecx(sats) + " ECX"; }

}  // namespace

// ---- Pure texts ----

std::string_view blocks_word(std::uint64_t n) { return n == 1 ? "block" : "blocks"; }

// Three quarters of the pot, rounded down, without computing pot * 3, which could overflow. For a
// pot of 7: 7 / 4 * 3 = 3, plus 3 * 3 / 4 = 2, gives 5.
std::uint64_t last_block_share(std::uint64_t pot) { return pot / 4 * 3 + (pot % 4) * 3 / 4; }

Clock clock_of(const play::GameView& view) {
  const play::Game& game = view.preview;
  const std::uint32_t tip = view.main_height;
  const std::uint32_t open = view.start_height;
  Clock clock;
  // Until the tip reaches the opening block the full start time is shown. After that the
  // difference is taken only when the deadline is ahead, since the unsigned subtraction would
  // otherwise wrap to a huge count.
  clock.blocks_left = tip < open ? game.params.start_time : (game.deadline > game.clock ? game.deadline - game.clock : 0);
  clock.text = std::to_string(clock.blocks_left) + " " + std::string(blocks_word(clock.blocks_left)) + " left";
  // Red needs both a game that the next block can open and no more than `extension` blocks left:
  // with an extension of 6, 6 is red and 7 is not. The tip is widened so that adding 1 can't wrap.
  clock.red = static_cast<std::uint64_t>(tip) + 1 >= open && clock.blocks_left <= game.params.extension;
  return clock;
}

std::uint64_t saturating_cost(std::uint16_t keys, std::uint64_t price) {
  // A 16-bit count times a 64-bit price needs up to 80 bits, so the product is formed in 128 and
  // capped at the 64-bit maximum instead of wrapping to a small cost.
  const unsigned __int128 cost = static_cast<unsigned __int128>(keys) * price;
  return cost > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                          : static_cast<std::uint64_t>(cost);
}

std::string buy_button_text(const play::GameView& view, std::uint16_t keys) {
  // A buy can land in the next block at the earliest, so what counts is tip + 1. With a start
  // height of 1000, tip 998 is too early and tip 999 is not.
  if (static_cast<std::uint64_t>(view.main_height) + 1 < view.start_height) return "Not open yet";
  return "Buy " + std::to_string(keys) + " " + (keys == 1 ? "key" : "keys");
}

std::string price_step_text(const play::GameView& view) {
  // Parts per million divided by 10,000 are percent: 12,500 becomes 1.25.
  const std::uint64_t step_ppm = view.preview.next_buy(halvern::game::fork()).step_ppm;
  return "The price rises after each block with a buy; the next such block raises it " +
         util::shortest_decimal(static_cast<double>(step_ppm) / 10'000.0) +
         "%. If it passes your limit, or three counted blocks go by, the buy lapses and costs only the eCash fee.";
}

// ---- The tab ----

void Quorvel::receive(std::variant<play::GameView, std::string> outcome) {
  if (auto* view = std::get_if<play::GameView>(&outcome)) {
    view_ = std::move(*view);
    error_.reset();
  } else {
    // view_ is left alone, so draw() can go on showing the older figures.
    error_ = std::move(std::get<std::string>(outcome));
  }
}

void Quorvel::refresh(const app::App& app) {
  const auto now = std::chrono::steady_clock::now();
  // The interval runs from the start of the previous read, and a failed read counts too, so errors
  // don't cause a retry on every frame.
  if (last_refresh_ && now - *last_refresh_ < kRefreshInterval) return;
  // A read slower than the interval is waited for, so two never overlap.
  if (refreshing_) return;
  last_refresh_ = now;
  refreshing_.emplace(platform::async::Promise<play::GameView>::spawn(app.local_pool->executor(), read_view(app)));
}

void Quorvel::show(const app::App& app) {
  if (refreshing_) {
    if (auto outcome = refreshing_->try_take()) {
      // Clearing the slot before refresh() is called below lets a new read start in this same
      // frame if one is due.
      refreshing_.reset();
      if (outcome->has_value()) {
        receive(std::move(*outcome).value());
      } else {
        receive(util::cause_chain(outcome->error()));
      }
    }
  }
  refresh(app);
  // The wallet state is passed separately from the app so that draw() can show either layout with
  // a null app.
  draw(&app, app.mainchain_wallet.has_value());
}

void Quorvel::draw(const app::App* app, bool has_wallet) {
  if (error_) widgets::coloured_label(widgets::kWarningRed, "Can't read the game just now: " + *error_);
  if (view_) {
    widgets::Panel scroll("quorvel", ImVec2(0, 0));
    show_content(app, has_wallet);
  } else if (!error_) {
    // The spinner stands for the first read only; once there is a view or an error, later reads go
    // on unannounced.
    widgets::spinner();
    ImGui::SameLine();
    widgets::label("Reading the game\u2026");
  }
}

void Quorvel::show_content(const app::App* app, bool has_wallet) {
  widgets::space(6);
  if (ImGui::BeginTable("quorvel_columns", 2, ImGuiTableFlags_SizingStretchSame)) {
    ImGui::TableNextColumn();
    show_game();
    ImGui::TableNextColumn();
    show_account();
    ImGui::EndTable();
  }
  widgets::space(10);
  widgets::separator();
  if (!has_wallet) {
    widgets::wrapped_label(std::string("The enforcer this node uses has no wallet, so it cannot post moves or deposits. "
                                       "Start the enforcer with --enable-wallet, or play from a wallet and ") +
                               kGameWebAddress + ".",
                           widgets::kWarningRed);
    // Without a wallet the three forms are skipped, while the game and account columns above are
    // already drawn.
    return;
  }
  if (ImGui::BeginTable("quorvel_forms", 3, ImGuiTableFlags_SizingStretchSame)) {
    ImGui::TableNextColumn();
    show_buy(app);
    ImGui::TableNextColumn();
    show_deposit(app);
    ImGui::TableNextColumn();
    show_cashout(app);
    ImGui::EndTable();
  }
}

void Quorvel::show_game() {
  // view_ must hold a value here and in show_account(); draw() checks it before calling
  // show_content().
  const play::GameView& view = *view_;
  const play::Game& game = view.preview;
  const std::uint32_t tip = view.main_height;
  const std::uint32_t open = view.start_height;
  widgets::label("Round " + std::to_string(game.round) + " pot");
  widgets::font_label(fonts::strong_44(), ecx_text(game.pot), widgets::kGold);
  widgets::wrapped_label("The last block of buyers splits " + util::ecx(last_block_share(game.pot)) +
                         " ECX. The rest opens the next round.");
  widgets::space(8);
  const Clock clock = clock_of(view);
  widgets::font_label(fonts::strong_26(), clock.text,
                      clock.red ? std::optional<widgets::Rgba>(widgets::kWarningRed) : std::nullopt);
  widgets::wrapped_label("Every buy puts at least 6 blocks back on the clock. Empty eCash blocks don't count.");
  // The notice ends one block before the start time leaves the clock. Inside this branch open -
  // tip is at least 2, so the subtraction can't wrap: tip 997 with opening block 1000 reads "3
  // blocks".
  if (static_cast<std::uint64_t>(tip) + 1 < open) {
    widgets::space(4);
    widgets::wrapped_label("The game opens at eCash block " + std::to_string(open) + ", " +
                               std::to_string(open - tip) + " " + std::string(blocks_word(open - tip)) +
                               " from now. You can add funds already; buys before that block don't count.",
                           widgets::kGold);
  }
  widgets::space(8);
  widgets::Grid grid("quorvel_facts");
  grid.row("Price per key", ecx_text(game.price));
  grid.row("Bonus pool", ecx_text(game.streak_pool));
  grid.row("Latest eCash block", std::to_string(tip));
  // This height comes from the confirmed state, while the price and pool above come from the
  // preview and may be ahead of it.
  grid.row("Final up to block", std::to_string(view.confirmed.height));
}

void Quorvel::show_account() {
  widgets::heading("Your game account");
  const play::GameView& view = *view_;
  if (!view.account_key) {
    widgets::wrapped_label("Set the wallet's seed to get a game account.");
    return;
  }
  const play::XOnlyKey& key = *view.account_key;
  const auto account = view.preview.accounts.find(key);
  // A key that has no entry in the accounts shows zero for both figures, and balance() is asked
  // only about a key that was found.
  const std::uint64_t balance = account == view.preview.accounts.end() ? 0 : view.preview.balance(key);
  const std::uint64_t keys = account == view.preview.accounts.end() ? 0 : account->second.keys;
  {
    widgets::Grid grid("quorvel_account");
    grid.row("Balance", ecx_text(balance));
    grid.row("Keys this round", std::to_string(keys));
  }
  // The address is derived from the key alone, so it can be shown and copied before the account
  // exists.
  const std::string address = "qrvl:" + platform::bitcoin::hex_encode(key);
  widgets::WrapRow row;
  row.next(widgets::label_width("Deposit address"));
  widgets::label("Deposit address");
  row.next(widgets::button_width("Copy"));
  if (widgets::button("Copy")) ImGui::SetClipboardText(address.c_str());
  widgets::monospace_label(address);
}

}  // namespace quorvel_node::gui::quorvel
