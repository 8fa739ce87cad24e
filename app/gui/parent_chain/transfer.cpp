/*
 * Runs the deposit and withdrawal forms. In both, parsed turns the typed texts into a request,
 * click starts it as a background job, and pick_up, called at the top of show, moves a finished
 * job's result into the fields that the rest of the frame draws. The typed texts are emptied on
 * success only, so a failed request can be tried again without retyping. Deposit replaces its form
 * with the spinner or the error, while Withdrawal keeps its form visible and disables it.
 */
#include "app/gui/parent_chain/transfer.hpp"

#include <exception>
#include <utility>

#include "app/gui/util.hpp"
#include "platform/log/log.hpp"
#include <imgui.h>
#include "app/gui/widgets.hpp"

namespace quorvel_node::gui::parent_chain::transfer {

// Two separate try blocks let the result say which step failed. Failures derived from
// std::exception become a DepositResult rather than leaving the coroutine.
boost::asio::awaitable<DepositResult> deposit(app::App app, uint64_t amount, uint64_t fee) {
  std::optional<halvern_types::address::Address> address;
  std::string failure;
  try {
    auto next = app.runtime->handle().run_blocking([wallet = app.wallet] { return wallet.get_new_address(); });
    address = co_await std::move(next);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Returns before app.deposit is called, so this kind means that no deposit was requested.
  if (!address) co_return DepositResult{DepositResult::Kind::NoAddress, std::move(failure)};
  try {
    auto request = app.deposit(*address, amount, fee);
    const app::MainTxid txid = co_await std::move(request);
    co_return DepositResult{DepositResult::Kind::Created, txid.to_string()};
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_return DepositResult{DepositResult::Kind::Failed, std::move(failure)};
}

// Both texts must parse; one bad text gives nullopt, which also keeps the button disabled.
std::optional<std::pair<uint64_t, uint64_t>> Deposit::parsed() const {
  const std::optional<uint64_t> a = util::parse_amount(amount), f = util::parse_amount(fee);
  if (!a || !f) return std::nullopt;
  return std::pair{*a, *f};
}

void Deposit::click(const app::App& app) {
  const auto amounts = parsed();
  // Checked before the old outcome is cleared, so an ignored click leaves the last txid or error
  // on screen.
  if (!amounts || job_.running()) return;
  created_.reset();
  error_.reset();
  job_.start(app, deposit(app, amounts->first, amounts->second));
}

void Deposit::pick_up() {
  std::optional<platform::async::Outcome<DepositResult>> outcome = job_.poll();
  if (!outcome) return;
  // Covers a job that ended with an exception instead of a DepositResult, so here the whole cause
  // chain is shown.
  if (!outcome->has_value()) {
    error_ = util::cause_chain(outcome->error());
    return;
  }
  DepositResult result = std::move(*outcome).value();
  switch (result.kind) {
    case DepositResult::Kind::NoAddress:
      // Only logged: error_ stays empty, so the form comes back with its texts intact.
      platform::log::error(kLogTarget, "Failed to get new address: " + result.text);
      break;
    case DepositResult::Kind::Created:
      platform::log::info(kLogTarget, "Deposit transaction created: " + result.text);
      amount.clear();
      fee.clear();
      // Moved from last, after the log line has used the text.
      created_ = std::move(result.text);
      break;
    case DepositResult::Kind::Failed:
      error_ = std::move(result.text);
      break;
  }
}

// Address::parse reports a bad address by throwing and parse_amount by an empty optional; both end
// here as nullopt.
std::optional<WithdrawalRequest> Withdrawal::parsed() const {
  std::optional<platform::bitcoin::Address> main_address;
  try {
    main_address = platform::bitcoin::Address::parse(mainchain_address);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::optional<uint64_t> value = util::parse_amount(amount), f = util::parse_amount(fee),
                                main_fee = util::parse_amount(mainchain_fee);
  if (!value || !f || !main_fee) return std::nullopt;
  return WithdrawalRequest{std::move(*main_address), *value, *f, *main_fee};
}

void Withdrawal::generate(const app::App& app) {
  // One address request at a time; a second call leaves the running one alone.
  if (address_promise_.running()) return;
  address_promise_.start(app, app.get_new_main_address());
}

void Withdrawal::click(const app::App& app) {
  std::optional<WithdrawalRequest> request = parsed();
  if (!request || send_.running()) return;
  outcome_.reset();
  // The lambda owns the request, so later edits to the form do not affect a withdrawal already
  // started.
  send_.start(app, build_sign_and_send(app, [request = std::move(*request)](const halvern::wallet::Wallet& wallet,
                                                                           const halvern_types::Accumulator& accumulator) {
                 // main_fee goes before fee here, the reverse of their order in WithdrawalRequest.
                 // Both are uint64_t, so the compiler would accept them swapped.
                 return wallet.create_withdrawal(accumulator, request.main_address, request.value, request.main_fee,
                                                 request.fee);
               }));
}

void Withdrawal::pick_up() {
  // The two jobs are independent and may both finish before the same frame. The address is handled
  // first, so a withdrawal that was sent still leaves the field empty.
  if (auto outcome = address_promise_.poll()) {
    if (outcome->has_value()) {
      mainchain_address = std::move(*outcome).value().to_string();
    } else {
      // The application error's own text, without its causes.
      std::string text;
      try {
        // The error is held as an exception pointer, so it has to be rethrown for its text to be
        // read.
        std::rethrow_exception(outcome->error());
      } catch (const std::exception& e) {
        text = e.what();
      }
      platform::log::error(kLogTarget, "Failed to generate mainchain address: " + text);
    }
  }
  if (auto outcome = send_.poll()) {
    if (outcome->has_value()) {
      const halvern_types::hashes::Txid txid = std::move(*outcome).value();
      mainchain_address.clear();
      amount.clear();
      fee.clear();
      mainchain_fee.clear();
      // Otherwise an address arriving later would fill the form that was just emptied.
      address_promise_ = {};
      outcome_ = ClickOutcome{true, "Sent in transaction " + txid.to_string()};
    } else {
      const std::string chain = util::cause_chain(outcome->error());
      platform::log::error(kLogTarget, chain);
      outcome_ = ClickOutcome{false, chain};
    }
  }
}

void Deposit::show(const app::App* app) {
  pick_up();
  {
    // The braces end each row object before the next row begins.
    widgets::Centred row("heading");
    widgets::heading("Deposit");
  }
  // While the job runs the spinner stands in for the whole form, so the texts cannot be edited and
  // no second click is possible.
  if (pending()) {
    widgets::Centred row("pending");
    widgets::spinner();
    ImGui::SameLine();
    widgets::label("Creating deposit transaction on parent chain...");
    return;
  }
  if (error_) {
    {
      widgets::Centred row("error");
      widgets::coloured_label(kErrorRed, "Error: " + *error_);
    }
    widgets::Centred row("dismiss");
    if (widgets::button("Dismiss")) dismiss();
    // The form stays hidden for the rest of this frame even after a click on "Dismiss", and
    // returns with the next one.
    return;
  }
  {
    widgets::Centred row("amount");
    util::amount_field("amount", amount, "amount");
  }
  {
    widgets::Centred row("fee");
    util::amount_field("fee", fee, "fee");
  }
  {
    widgets::Centred row("deposit");
    // The enabled flag tests app first, so click has a valid App to dereference.
    if (widgets::button("deposit", app && parsed())) click(*app);
  }
  if (created_) {
    widgets::Centred row("created");
    widgets::label("Deposit transaction created: " + *created_);
  }
}

void Withdrawal::show(const app::App* app) {
  pick_up();
  {
    widgets::Centred row("heading");
    widgets::heading("Withdrawal");
  }
  // Taken once after pick_up, so the inputs, both buttons and the outcome row agree for the whole
  // frame. A withdrawal started below shows as busy from the next frame.
  const bool busy = sending();
  // Only sending disables the inputs. While an address is being generated they stay editable, and
  // the new address then overwrites whatever was typed. BeginDisabled needs its EndDisabled even
  // when busy is false.
  ImGui::BeginDisabled(busy);
  {
    widgets::Centred row("mainchain_address");
    widgets::text_field("mainchain_address", mainchain_address, util::kAddressFieldMax, "mainchain address", 150);
    ImGui::SameLine();
    if (widgets::button(generating() ? "generating..." : "generate", app && !generating() && !busy)) generate(*app);
  }
  {
    widgets::Centred row("amount");
    util::amount_field("amount", amount, "amount");
  }
  {
    widgets::Centred row("fee");
    util::amount_field("fee", fee, "fee");
  }
  {
    widgets::Centred row("mainchain_fee");
    util::amount_field("mainchain_fee", mainchain_fee, "mainchain fee");
  }
  ImGui::EndDisabled();
  {
    widgets::Centred row("withdraw");
    // This button lies outside the disabled block, so it tests busy itself.
    if (widgets::button("withdraw", app && !busy && parsed())) click(*app);
  }
  widgets::Centred row("outcome");
  show_outcome(busy, outcome_);
}

// Both forms are given to the same call with the same App, and each collects its own finished jobs
// when its half is drawn.
void Transfer::show(const app::App* app) {
  widgets::halves("deposit", "withdrawal", [&] { deposit.show(app); }, [&] { withdrawal.show(app); });
}

}  // namespace quorvel_node::gui::parent_chain::transfer
