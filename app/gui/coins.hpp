// The "Coins" tab: the "Transfer & Receive" sub-tab and the "Transaction Builder".
#pragma once

#include <string_view>

#include "app/gui/coins/transfer_receive.hpp"
#include "app/gui/coins/tx_builder.hpp"

namespace quorvel_node::gui::coins {

enum class Tab { TransferReceive, TransactionBuilder };
// "Transfer & Receive", "Transaction Builder".
std::string_view label(Tab tab);

class Coins {
 public:
  Coins() = default;
  // The receive address is read on the panel's first draw, not here.
  explicit Coins(const app::App&) {}

  transfer_receive::TransferReceive transfer_receive;
  tx_builder::TxBuilder tx_builder;
  Tab tab = Tab::TransferReceive;

  void show(const app::App* app);
};

}  // namespace quorvel_node::gui::coins
