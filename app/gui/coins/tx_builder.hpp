// The "Transaction Builder" sub-tab of the Coins tab: inputs picked from the UTXO cache,
// outputs typed by hand, the value in, the value out and the fee, then "sign and send". While
// a send runs, everything that changes the composition is disabled.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "app/gui/coins/tx_creator.hpp"
#include "app/gui/coins/utxo_creator.hpp"
#include "app/gui/coins/utxo_selector.hpp"
#include "lib/wallet/wallet.hpp"

namespace quorvel_node::gui::coins::tx_builder {

// The "Value In" column: each input with its output as the cache holds it (none when the
// cache no longer holds it), and the total over the distinct outpoints found.
struct ValueIn {
  uint64_t total = 0;
  std::vector<std::pair<OutPoint, std::optional<Output>>> rows;
};
ValueIn value_in(const halvern::wallet::Utxos& cache, const halvern_types::transaction::Transaction& base_tx);

// The "Value Out" total: the saturating sum of the outputs' values (a withdrawal counts its
// value plus its mainchain fee).
uint64_t value_out(const halvern_types::transaction::Transaction& base_tx);

class TxBuilder {
 public:
  halvern_types::transaction::Transaction base_tx;
  utxo_creator::UtxoCreator utxo_creator;
  tx_creator::TxCreator tx_creator;
  utxo_selector::UtxoSelector utxo_selector;

  // Draws the four columns over the App's UTXO cache (none without an App).
  void show(const app::App* app);
  // The same over `cache` in place of the App's.
  void show(const app::App* app, const halvern::wallet::Utxos& cache);

 private:
  void draw(const app::App* app, const halvern::wallet::Utxos* cache);
  void show_value_in(const app::App* app, const halvern::wallet::Utxos* cache, bool locked);
  void show_value_out(bool locked);
};

}  // namespace quorvel_node::gui::coins::tx_builder
