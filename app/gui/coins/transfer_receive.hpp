// The "Transfer & Receive" sub-tab of the Coins tab: a transfer to one sidechain address, and
// the wallet's receive address with "generate". Each click runs as one job on the App's run
// time (wallet writes and the send on the blocking pool); the receive address is read on the
// panel's first draw, so a seed set after the window opened is seen.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "app/gui/job.hpp"
#include "types/address.hpp"

namespace quorvel_node::gui::coins::transfer_receive {

inline constexpr const char* kLogTarget = "quorvel_node::gui::coins::transfer_receive";

struct TransferRequest {
  halvern_types::address::Address dest;
  uint64_t amount = 0;
  uint64_t fee = 0;
};

class Transfer {
 public:
  std::string dest;
  std::string amount;
  std::string fee;

  // The request when the three texts parse.
  std::optional<TransferRequest> parsed() const;
  void click(const app::App& app);
  bool sending() const noexcept { return job_.running(); }
  // Success empties the texts; a failure keeps them and is logged. Either shows until the
  // next click.
  void pick_up();
  const std::optional<ClickOutcome>& outcome() const noexcept { return outcome_; }

  void show(const app::App* app);

 private:
  Job<halvern_types::hashes::Txid> job_;
  std::optional<ClickOutcome> outcome_;
};

class Receive {
 public:
  // Nothing (no App, or not read yet), the address, or the error's cause chain.
  std::variant<std::monostate, halvern_types::address::Address, std::string> address;

  // The first read (Wallet::get_or_generate_last_address); later calls do nothing.
  void first_read(const app::App& app);
  // "generate": Wallet::get_new_address.
  void generate(const app::App& app);
  bool busy() const noexcept { return job_.running(); }
  // Takes a finished read: the address, or the error (logged).
  void pick_up();

  void show(const app::App* app);

 private:
  bool read_ = false;
  Job<halvern_types::address::Address> job_;
};

class TransferReceive {
 public:
  Transfer transfer;
  Receive receive;
  // The transfer form in a left panel of half the width, the receive panel beside it.
  void show(const app::App* app);
};

}  // namespace quorvel_node::gui::coins::transfer_receive
