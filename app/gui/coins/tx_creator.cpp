/*
 * Keeps a sendable copy of the composed transaction and runs its sending as a background job
 * polled once a frame. pick_up takes a finished result first, then show refreshes the copy and
 * offers the button. A send works on its own copy, so final_tx stays untouched by the proof
 * rebuilt in the job.
 */
#include "app/gui/coins/tx_creator.hpp"

#include <utility>

#include "app/gui/util.hpp"
#include "platform/log/log.hpp"
#include <imgui.h>
#include "app/gui/widgets.hpp"

namespace quorvel_node::gui::coins::tx_creator {

// Both parameters are by value because the coroutine goes on after its caller returns; its frame
// keeps them alive across the awaits.
boost::asio::awaitable<halvern_types::hashes::Txid> sign_and_send(app::App app,
                                                                  halvern_types::transaction::Transaction transaction) {
  auto prove = app.runtime->handle().run_blocking([node = app.node, transaction = std::move(transaction)]() mutable {
    try {
      node->regenerate_proof(transaction);
    } catch (...) {
      app::rethrow_as_app_error();
    }
    return std::move(transaction);
  });
  halvern_types::transaction::Transaction proved = co_await std::move(prove);
  auto send = app.sign_and_send(std::move(proved));
  co_return co_await std::move(send);
}

void TxCreator::sync(const halvern_types::transaction::Transaction& base_tx) {
  const halvern_types::hashes::Txid txid = base_tx.txid();
  // The second branch covers a copy that is absent while the txid is unchanged. Afterwards
  // final_tx holds a value, which show relies on when it dereferences it.
  if (txid != tx_id) {
    tx_id = txid;
    final_tx = base_tx;
  } else if (!final_tx) {
    final_tx = base_tx;
  }
}

void TxCreator::send(const app::App& app) {
  if (!final_tx || job_.running()) return;
  // Clears the previous result so that an old message does not outlast the new click.
  outcome_.reset();
  job_.start(app, sign_and_send(app, *final_tx));
}

void TxCreator::pick_up(halvern_types::transaction::Transaction& base_tx) {
  auto outcome = job_.poll();
  if (!outcome) return;
  if (outcome->has_value()) {
    const halvern_types::hashes::Txid txid = std::move(*outcome).value();
    base_tx = {};
    final_tx.reset();
    outcome_ = ClickOutcome{true, "Sent in transaction " + txid.to_string()};
  } else {
    const std::string chain = util::cause_chain(outcome->error());
    platform::log::error(kLogTarget, chain);
    outcome_ = ClickOutcome{false, chain};
  }
}

void TxCreator::show(const app::App* app, halvern_types::transaction::Transaction& base_tx) {
  sync(base_tx);
  widgets::monospace_label("txid: " + final_tx->txid().to_string().substr(0, 8));
  if (!enough_value_in()) {
    widgets::label("Not Enough Value In");
  } else {
    // Reached only when value_in >= value_out, so the unsigned subtraction cannot wrap.
    widgets::monospace_label("fee:  " + util::coin_amount_text(value_in - value_out));
    if (widgets::button("sign and send", app && !sending())) send(*app);
  }
  show_outcome(sending(), outcome_);
}

}  // namespace quorvel_node::gui::coins::tx_creator
