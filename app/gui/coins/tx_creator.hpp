// The transaction creator of the transaction builder: the transaction actually signed and
// sent follows the composed one (re-copied whenever its txid changes); "sign and send" rebuilds
// its proof against the tip and hands it to App::sign_and_send as one job.
#pragma once

#include <cstdint>
#include <optional>

#include "app/gui/job.hpp"
#include "types/transaction.hpp"

namespace quorvel_node::gui::coins::tx_creator {

inline constexpr const char* kLogTarget = "quorvel_node::gui::coins::tx_creator";

// The job: the proof of `transaction` against the tip (Node::regenerate_proof, on the blocking
// pool), then App::sign_and_send; the txid. Node failures come as application errors.
boost::asio::awaitable<halvern_types::hashes::Txid> sign_and_send(app::App app,
                                                                  halvern_types::transaction::Transaction transaction);

class TxCreator {
 public:
  std::optional<halvern_types::transaction::Transaction> final_tx;
  // Written every frame by the value-in and value-out columns.
  uint64_t value_in = 0;
  uint64_t value_out = 0;
  halvern_types::hashes::Txid tx_id{};

  // Follows `base_tx`: a different txid replaces `final_tx` by a copy; an absent one is copied.
  void sync(const halvern_types::transaction::Transaction& base_tx);
  bool enough_value_in() const noexcept { return value_in >= value_out; }

  void send(const app::App& app);
  bool sending() const noexcept { return job_.running(); }
  // Takes a finished send: success empties `base_tx` and drops `final_tx`; a failure keeps
  // both and is logged. Either shows until the next click.
  void pick_up(halvern_types::transaction::Transaction& base_tx);
  const std::optional<ClickOutcome>& outcome() const noexcept { return outcome_; }

  void show(const app::App* app, halvern_types::transaction::Transaction& base_tx);

 private:
  Job<halvern_types::hashes::Txid> job_;
  std::optional<ClickOutcome> outcome_;
};

}  // namespace quorvel_node::gui::coins::tx_creator
