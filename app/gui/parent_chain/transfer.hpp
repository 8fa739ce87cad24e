// The "Transfer" sub-tab of the Parent Chain tab: the deposit form (left half) and the
// withdrawal form. Every click runs its steps as one job on the App's run time (blocking steps
// on the blocking pool): the frame shows a spinner with the inputs the job uses disabled, then
// the outcome until the next click. No frame waits for the wallet's writer, the UTXO cache's
// lock or the enforcer.
#pragma once

#include <optional>
#include <string>

#include "app/gui/job.hpp"
#include "platform/bitcoin/address.hpp"

namespace quorvel_node::gui::parent_chain::transfer {

// The log target of both forms.
inline constexpr const char* kLogTarget = "quorvel_node::gui::parent_chain::transfer";

// What a deposit click ended with.
struct DepositResult {
  enum class Kind {
    NoAddress,  // the wallet gave no new address: nothing was asked of the enforcer
    Created,    // `text`: the L1 txid, byte-reversed hex
    Failed,     // `text`: the application error's own text (without its causes)
  };
  Kind kind;
  std::string text;
};

// The click's steps: a new wallet address (on the blocking pool), then App::deposit.
boost::asio::awaitable<DepositResult> deposit(app::App app, uint64_t amount, uint64_t fee);

class Deposit {
 public:
  std::string amount;
  std::string fee;

  // Both amounts in sats when both texts parse.
  std::optional<std::pair<uint64_t, uint64_t>> parsed() const;
  // Starts the request; the button is enabled only with an App and parsed texts.
  void click(const app::App& app);
  // Takes a finished request: a new address's failure is logged and the form kept; a txid
  // empties the form, logs it at INFO and shows it; an error is shown until "Dismiss".
  void pick_up();
  void dismiss() { error_.reset(); }

  bool pending() const noexcept { return job_.running(); }
  const std::optional<std::string>& created() const noexcept { return created_; }
  const std::optional<std::string>& error() const noexcept { return error_; }

  void show(const app::App* app);

 private:
  Job<DepositResult> job_;
  std::optional<std::string> created_;  // the last deposit's txid, until the next click
  std::optional<std::string> error_;    // shown in red until "Dismiss"
};

// What the withdrawal form sends: the four texts parsed.
struct WithdrawalRequest {
  platform::bitcoin::Address main_address;
  uint64_t value = 0;
  uint64_t fee = 0;
  uint64_t main_fee = 0;
};

class Withdrawal {
 public:
  std::string mainchain_address;
  std::string amount;
  std::string fee;
  std::string mainchain_fee;

  // The request when the address parses (any network) and the three amounts parse.
  std::optional<WithdrawalRequest> parsed() const;

  // "generate": a new mainchain address from the enforcer's wallet, in the background.
  void generate(const app::App& app);
  bool generating() const noexcept { return address_promise_.running(); }
  // "withdraw".
  void click(const app::App& app);
  bool sending() const noexcept { return send_.running(); }
  // Takes finished jobs: an address replaces the typed one (a failure is logged); a sent
  // withdrawal empties the form and drops a pending address request; a failed one keeps the
  // texts, is logged and shown.
  void pick_up();

  const std::optional<ClickOutcome>& outcome() const noexcept { return outcome_; }

  void show(const app::App* app);

 private:
  Job<platform::bitcoin::Address> address_promise_;
  Job<halvern_types::hashes::Txid> send_;
  std::optional<ClickOutcome> outcome_;
};

class Transfer {
 public:
  Deposit deposit;
  Withdrawal withdrawal;

  // The deposit form in a left panel of half the width, the withdrawal form beside it.
  void show(const app::App* app);
};

}  // namespace quorvel_node::gui::parent_chain::transfer
