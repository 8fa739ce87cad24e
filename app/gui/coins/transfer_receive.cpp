/*
 * Runs the transfer form and the receive address panel, each with its own job, so one can work
 * while the other waits. A click starts the job, and pick_up(), called on each draw, moves a
 * finished result into the fields that are drawn. Failures are logged and shown as their cause
 * chain.
 */
#include "app/gui/coins/transfer_receive.hpp"

#include <exception>
#include <utility>

#include "app/gui/util.hpp"
#include "platform/log/log.hpp"
#include <imgui.h>
#include "app/gui/widgets.hpp"

namespace quorvel_node::gui::coins::transfer_receive {

// All or nothing: a bad address arrives as an exception and a bad amount as an empty optional, and
// both end as no request.
std::optional<TransferRequest> Transfer::parsed() const {
  TransferRequest request;
  try {
    request.dest = halvern_types::address::Address::parse(dest);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::optional<uint64_t> a = util::parse_amount(amount), f = util::parse_amount(fee);
  if (!a || !f) return std::nullopt;
  request.amount = *a;
  request.fee = *f;
  return request;
}

void Transfer::click(const app::App& app) {
  std::optional<TransferRequest> request = parsed();
  // Checked before the old outcome is cleared, so a click that starts nothing leaves the last
  // message standing.
  if (!request || job_.running()) return;
  outcome_.reset();
  // The parsed request is copied into the job, which therefore does not depend on the text fields.
  job_.start(app, build_sign_and_send(app, [request = *request](const halvern::wallet::Wallet& wallet,
                                                                  const halvern_types::Accumulator& accumulator) {
                return wallet.create_transaction(accumulator, request.dest, request.amount, request.fee);
              }));
}

void Transfer::pick_up() {
  auto outcome = job_.poll();
  if (!outcome) return;
  if (outcome->has_value()) {
    const halvern_types::hashes::Txid txid = std::move(*outcome).value();
    dest.clear();
    amount.clear();
    fee.clear();
    outcome_ = ClickOutcome{true, "Sent in transaction " + txid.to_string()};
  } else {
    const std::string chain = util::cause_chain(outcome->error());
    platform::log::error(kLogTarget, chain);
    outcome_ = ClickOutcome{false, chain};
  }
}

void Receive::first_read(const app::App& app) {
  if (read_) return;
  // Set before the job finishes, so later frames do not start it again. A failed read is not
  // repeated either; "generate" is then the way to get an address.
  read_ = true;
  job_.start_blocking(app, [wallet = app.wallet] {
    try {
      return wallet.get_or_generate_last_address();
    } catch (...) {
      app::rethrow_as_app_error();
    }
  });
}

void Receive::generate(const app::App& app) {
  if (job_.running()) return;
  // Marks the first read as done, so first_read() cannot start a second job on top of this one.
  read_ = true;
  job_.start_blocking(app, [wallet = app.wallet] {
    try {
      return wallet.get_new_address();
    } catch (...) {
      app::rethrow_as_app_error();
    }
  });
}

void Receive::pick_up() {
  auto outcome = job_.poll();
  if (!outcome) return;
  if (outcome->has_value()) {
    address = std::move(*outcome).value();
  } else {
    std::string chain = util::cause_chain(outcome->error());
    platform::log::error(kLogTarget, chain);
    // The error takes the address's place in the variant, so a failed "generate" also removes the
    // address shown before.
    address = std::move(chain);
  }
}

void Transfer::show(const app::App* app) {
  pick_up();
  {
    widgets::Centred row("heading");
    widgets::heading("Transfer");
  }
  // Taken after pick_up(), so a job that just finished frees the form in this frame. The value is
  // used for the whole frame; a click below shows as busy from the next one.
  const bool busy = sending();
  ImGui::BeginDisabled(busy);
  {
    widgets::Centred row("dest");
    widgets::text_field("dest", dest, util::kAddressFieldMax, "destination address", 150);
  }
  {
    widgets::Centred row("amount");
    util::amount_field("amount", amount, "amount");
  }
  {
    widgets::Centred row("fee");
    util::amount_field("fee", fee, "fee");
  }
  ImGui::EndDisabled();
  {
    widgets::Centred row("transfer");
    // The button is enabled only with an App, no send under way and texts that parse, which is
    // what makes dereferencing app valid here.
    if (widgets::button("transfer", app && !busy && parsed())) click(*app);
  }
  widgets::Centred row("outcome");
  show_outcome(busy, outcome_);
}

void Receive::show(const app::App* app) {
  if (app) first_read(*app);
  pick_up();
  {
    widgets::Centred row("heading");
    widgets::heading("Receive");
  }
  if (const auto* shown = std::get_if<halvern_types::address::Address>(&address)) {
    widgets::Centred row("address");
    util::UiExt::monospace_selectable_singleline(false, shown->as_base58());
  } else if (const auto* error = std::get_if<std::string>(&address)) {
    util::UiExt::monospace_selectable_multiline(*error);
  }
  widgets::Centred row("generate");
  if (widgets::button("generate", app && !busy())) generate(*app);
  if (busy()) {
    ImGui::SameLine();
    widgets::spinner();
  }
}

void TransferReceive::show(const app::App* app) {
  widgets::halves("transfer", "receive", [&] { transfer.show(app); }, [&] { receive.show(app); });
}

}  // namespace quorvel_node::gui::coins::transfer_receive
