// The game tab's three forms and the action each runs (declared in quorvel.hpp).
#include <imgui.h>

#include <limits>

#include "app/app/app.hpp"
#include "app/gui/quorvel.hpp"
#include "app/gui/util.hpp"
#include "app/gui/widgets.hpp"
#include "platform/log/log.hpp"

namespace quorvel_node::gui::quorvel {
namespace {

constexpr float kAmountWidth = 110;
constexpr float kDestWidth = 300;

// A missing id becomes empty text, so callers need no check before building their sentence.
std::string txid_text(const std::optional<play::MainTxid>& txid) { return txid ? txid->to_string() : std::string(); }

// This and the two coroutines below take the app by value, because they go on running on the local
// pool after the frame that started them has ended. The text they return becomes the form's
// success line; an exception becomes its failure line.
boost::asio::awaitable<std::string> buy(app::App app, std::uint16_t keys) {
  auto pending = app.game_buy(keys, std::nullopt, std::nullopt);
  const play::Move move = co_await std::move(pending);
  co_return "Sent in eCash transaction " + txid_text(move.txid) + ". It counts once a block includes it.";
}

boost::asio::awaitable<std::string> deposit(app::App app, std::uint64_t amount_sats) {
  // The fee is fixed; the form offers no field for it.
  auto pending = app.game_deposit(amount_sats, kDepositFeeSats);
  const play::MainTxid txid = co_await std::move(pending);
  co_return "Deposit sent in eCash transaction " + txid.to_string() + ".";
}

boost::asio::awaitable<std::string> cashout(app::App app, CashoutRequest request) {
  auto pending = app.game_cashout(request.amount_sats, request.dest, std::nullopt);
  const play::Move move = co_await std::move(pending);
  // The address is read from the returned move, not from the request, whose dest is empty when the
  // user left the field blank.
  co_return "Sent in eCash transaction " + txid_text(move.txid) + ". The coin arrives at " +
      (move.dest ? move.dest->as_base58() : std::string()) + " a few blocks after eCash includes it.";
}

// Callers pass the trimmed text, so the quotes show exactly what was parsed.
std::string not_an_amount(std::string_view text) { return "\"" + std::string(text) + "\" is not an ECX amount"; }

// A row of a text field for an amount and the unit label.
void amount_row(std::string_view id, std::string& text, const char* hint) {
  widgets::WrapRow row;
  row.next(kAmountWidth);
  widgets::text_field(id, text, util::kAmountFieldMax, hint, kAmountWidth);
  row.next(widgets::label_width("ECX"));
  widgets::label("ECX");
}

}  // namespace

// Returns either the request or the sentence to show. Zero parses as a valid amount and so needs
// its own check: "0.5" gives 50,000,000 sats, "0.00000000" asks for more than zero, and an empty
// field is reported as not an amount.
std::variant<DepositRequest, std::string> check_deposit(std::string_view amount_text) {
  const std::string_view text = util::trim(amount_text);
  const std::optional<std::uint64_t> amount = util::parse_amount(text);
  if (!amount) return not_an_amount(text);
  if (*amount == 0) return std::string("Enter an amount above zero.");
  return DepositRequest{*amount};
}

std::variant<CashoutRequest, std::string> check_cashout(std::string_view amount_text, std::string_view dest_text) {
  CashoutRequest request;
  const std::string_view amount = util::trim(amount_text);
  // An empty amount keeps the request's default, which stands for the whole balance.
  if (!amount.empty()) {
    const std::optional<std::uint64_t> sats = util::parse_amount(amount);
    if (!sats) return not_an_amount(amount);
    // A typed zero is refused, because passing it on would be indistinguishable from the empty
    // field and would cash out everything.
    if (*sats == 0) return std::string("Leave the amount empty to cash out everything.");
    request.amount_sats = *sats;
  }
  // The destination is looked at only once the amount has passed, so with two bad fields the user
  // sees the amount's message first.
  const std::string_view dest = util::trim(dest_text);
  if (!dest.empty()) {
    try {
      request.dest = play::Address::parse(dest);
    } catch (const std::exception&) {
      // The parser reports bad input by throwing; turning that into text here keeps the exception
      // from escaping through the drawing code.
      return std::string("That is not a Quorvel address.");
    }
  }
  return request;
}

// ---- Action ----

void Action::run(const app::App& app, boost::asio::awaitable<std::string> operation) {
  // The previous outcome goes first, since show_result() prefers an outcome to the spinner and
  // would keep showing the old text during the new operation. Callers start an operation only
  // while none is running, because emplace() would replace the task.
  outcome_.reset();
  task_.emplace(platform::async::Promise<std::string>::spawn(app.local_pool->executor(), std::move(operation)));
}

// Puts an input error in the same place as a failed operation, without anything having been sent.
void Action::fail(std::string text) {
  task_.reset();
  outcome_ = Outcome{false, std::move(text)};
}

void Action::poll() {
  if (!task_) return;
  auto outcome = task_->try_take();
  if (!outcome) return;
  // Dropping the finished task means its result is taken once, and a failure is logged once and
  // not on every frame.
  task_.reset();
  if (outcome->has_value()) {
    outcome_ = Outcome{true, std::move(*outcome).value()};
  } else {
    const std::string text = util::cause_chain(outcome->error());
    platform::log::warn(kLogTarget, "Quorvel action failed: " + text);
    outcome_ = Outcome{false, text};
  }
}

void Action::show_result() {
  // Polling before drawing lets a result that has just arrived replace the spinner in this frame.
  poll();
  if (outcome_) {
    widgets::wrapped_label(outcome_->text, outcome_->success ? widgets::kGold : widgets::kWarningRed);
  } else if (running()) {
    widgets::spinner();
    ImGui::SameLine();
    widgets::label("Sending to eCash\u2026");
  }
}

// ---- The forms ----

void Quorvel::show_buy(const app::App* app) {
  // The scope puts "buy/" before the recorded ids, which keeps the items of the three forms apart.
  probe::Scope scope("buy");
  const play::GameView& view = *view_;
  widgets::heading("Buy keys");
  {
    widgets::WrapRow row;
    row.next(80);
    const std::uint16_t min = 1;
    const std::uint16_t max = 1000;
    ImGui::SetNextItemWidth(80);
    ImGui::DragScalar("##keys", ImGuiDataType_U16, &keys_, 0.2f, &min, &max, "%u", ImGuiSliderFlags_AlwaysClamp);
    // The drag field limits values as they are edited; this also brings a stored value that was
    // never edited into 1 to 1000.
    keys_ = std::clamp(keys_, min, max);
    // It has to follow the drag field directly, since record() takes the rectangle of the item
    // drawn last.
    probe::record(probe::Kind::Field, "keys", std::to_string(keys_), true, widgets::text_colour());
    row.next(widgets::label_width("keys"));
    widgets::label(keys_ == 1 ? "key" : "keys");
  }
  {
    widgets::Grid grid("quorvel_buy");
    // Both costs saturate, so an extreme price shows as a huge amount and not as a small wrapped
    // one.
    grid.row("Cost now", util::ecx(saturating_cost(keys_, view.preview.price)) + " ECX");
    grid.row("At most", util::ecx(saturating_cost(keys_, play::default_max_price(view.preview))) + " ECX");
  }
  widgets::wrapped_label(price_step_text(view));
  // This must stay the exact opposite of the test in buy_button_text(), or an enabled button could
  // read "Not open yet".
  const bool open = static_cast<std::uint64_t>(view.main_height) + 1 >= view.start_height;
  const bool enabled = open && view.account_key.has_value() && !buy_.running();
  // The button comes first in the condition so that it is drawn even with a null app; a click then
  // does nothing.
  if (widgets::button(buy_button_text(view, keys_), enabled) && app != nullptr) buy_.run(*app, buy(*app, keys_));
  buy_.show_result();
}

void Quorvel::show_deposit(const app::App* app) {
  probe::Scope scope("deposit");
  const play::GameView& view = *view_;
  widgets::heading("Add funds");
  widgets::wrapped_label(
      "Moves ECX from the enforcer's wallet into your game account. It shows as soon as an eCash block includes it.");
  amount_row("deposit_amount", deposit_amount_, "amount");
  if (widgets::button("Add funds", view.account_key.has_value() && !deposit_.running())) {
    // The input is checked on the click and before the app is looked at, so a bad amount is
    // reported even with a null app. The typed text stays in the field for correction.
    auto checked = check_deposit(deposit_amount_);
    if (auto* failure = std::get_if<std::string>(&checked)) {
      deposit_.fail(std::move(*failure));
    } else if (app != nullptr) {
      deposit_.run(*app, deposit(*app, std::get<DepositRequest>(checked).amount_sats));
    }
  }
  // Coming after the click handling, this shows a refused amount's reason in the same frame.
  deposit_.show_result();
}

void Quorvel::show_cashout(const app::App* app) {
  probe::Scope scope("cashout");
  const play::GameView& view = *view_;
  widgets::heading("Cash out");
  widgets::wrapped_label(
      "Pays from your game account to a coin on the Quorvel sidechain (the Coins tab). Moving it on to eCash is a "
      "drivechain withdrawal, which is slow.");
  amount_row("cashout_amount", cashout_amount_, "all of it");
  widgets::text_field("cashout_dest", cashout_dest_, util::kAddressFieldMax, "to a new address of this wallet",
                      kDestWidth);
  if (widgets::button("Cash out", view.account_key.has_value() && !cashout_.running())) {
    auto checked = check_cashout(cashout_amount_, cashout_dest_);
    if (auto* failure = std::get_if<std::string>(&checked)) {
      cashout_.fail(std::move(*failure));
    } else if (app != nullptr) {
      // The request is moved into the coroutine's own parameter, so it doesn't depend on
      // `checked`, which ends with this frame.
      cashout_.run(*app, cashout(*app, std::move(std::get<CashoutRequest>(checked))));
    }
  }
  cashout_.show_result();
}

}  // namespace quorvel_node::gui::quorvel
