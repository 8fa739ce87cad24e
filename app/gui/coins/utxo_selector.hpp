// The "Spend UTXO" column of the transaction builder: the UTXO cache's outputs that the
// composed transaction does not spend yet, in outpoint key order, with their total.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "app/gui/job.hpp"
#include "app/gui/outpoints.hpp"
#include "lib/wallet/wallet.hpp"

namespace quorvel_node::gui::coins::utxo_selector {

struct Listing {
  uint64_t total = 0;  // saturating sum of the listed outputs' values
  std::vector<std::pair<OutPoint, Output>> utxos;
};

// The entries of `cache` that `base_tx` does not spend, in key order.
Listing list(const halvern::wallet::Utxos& cache, const halvern_types::transaction::Transaction& base_tx);
// The same over the App's cache, copied under its read lock; empty without an App.
Listing list(const app::App* app, const halvern_types::transaction::Transaction& base_tx);

// The input that spends `output` at `outpoint`: the outpoint and the output's leaf hash.
halvern_types::transaction::inputs::Input spend(const OutPoint& outpoint, const Output& output);

// The builder's grids: striped, each column as wide as its widest cell, the grid as wide as its
// columns (its column scrolls sideways when that is more than the column's width).
inline constexpr ImGuiTableFlags kGridFlags =
    ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX;

// Three cells of a grid row: the kind, the short outpoint, the value right-aligned.
void show_utxo(const OutPoint& outpoint, const Output& output);

class UtxoSelector {
 public:
  // Draws the column over `listing`; "spend" appends the input to `base_tx` (disabled while
  // `locked`).
  void show(const Listing& listing, halvern_types::transaction::Transaction& base_tx, bool locked);
};

}  // namespace quorvel_node::gui::coins::utxo_selector
