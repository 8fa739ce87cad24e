/*
 * Lists the cached UTXOs that the composed transaction does not spend yet, and turns a click on
 * one into an input. The listing is worked out from the cache and the inputs each time, so the
 * inputs are the only record of what is spent. show_utxo fills the first three cells of a row and
 * leaves the fourth to its caller's button.
 */
#include "app/gui/coins/utxo_selector.hpp"

#include <limits>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <imgui.h>
#include <algorithm>
#include "app/gui/fonts.hpp"
#include "app/gui/probe.hpp"
#include "app/gui/util.hpp"
#include "app/gui/widgets.hpp"

namespace quorvel_node::gui::coins::utxo_selector {

namespace {

// Compares with the room left below the maximum, because a + b itself might already have wrapped.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

Listing list(const halvern::wallet::Utxos& cache, const halvern_types::transaction::Transaction& base_tx) {
  // A set gives quick lookups for each cache entry and does not mind an outpoint that occurs
  // twice.
  std::set<OutPoint> spent;
  for (const auto& [outpoint, leaf] : base_tx.inputs) {
    (void)leaf;
    spent.insert(outpoint);
  }
  Listing out;
  for (const auto& [outpoint, output] : cache) {
    if (spent.contains(outpoint)) continue;
    out.total = saturating_add(out.total, halvern_types::transaction::get_value(output));
    out.utxos.emplace_back(outpoint, output);
  }
  // Fixes the row order by key, so it does not depend on how the cache iterates.
  sort_by_key(out.utxos);
  return out;
}

Listing list(const app::App* app, const halvern_types::transaction::Transaction& base_tx) {
  if (!app) return {};
  // Held until the inner call has built the whole listing.
  std::shared_lock lock(app->utxos->mutex);
  return list(app->utxos->utxos, base_tx);
}

halvern_types::transaction::inputs::Input spend(const OutPoint& outpoint, const Output& output) {
  // The hash is taken over the outpoint together with its output, so both must belong to the same
  // cache entry.
  return {outpoint, halvern_types::transaction::output::leaf_hash(halvern_types::transaction::output::PointedOutputRef{outpoint, output})};
}

void show_utxo(const OutPoint& outpoint, const Output& output) {
  ImGui::TableNextColumn();
  widgets::monospace_label(kind_text(outpoint));
  ImGui::TableNextColumn();
  widgets::monospace_label(short_text(outpoint));
  ImGui::TableNextColumn();
  const std::string value = util::coin_amount_text(halvern_types::transaction::get_value(output));
  ImGui::PushFont(fonts::monospace());
  const float width = ImGui::CalcTextSize(value.c_str()).x;
  ImGui::PopFont();
  // Right-aligns the amount: a text 60 wide in a cell of 100 moves by 40. The max keeps one that
  // is too wide at the left edge instead of shifting it into the neighbouring cell.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - width));
  widgets::monospace_label(value);
}

void UtxoSelector::show(const Listing& listing, halvern_types::transaction::Transaction& base_tx, bool locked) {
  widgets::heading("Spend UTXO");
  widgets::separator();
  widgets::monospace_label("Total: " + util::coin_amount_text(listing.total));
  widgets::separator();
  // ImGui wants EndTable only after BeginTable returned true, so leaving here needs no cleanup.
  if (!ImGui::BeginTable("utxos", 4, kGridFlags)) return;
  probe::Scope scope("utxos");
  ImGui::TableNextRow();
  for (const char* name : {"kind", "outpoint", "value"}) {
    ImGui::TableNextColumn();
    widgets::monospace_label(name);
  }
  for (size_t i = 0; i < listing.utxos.size(); ++i) {
    const auto& [outpoint, output] = listing.utxos[i];
    ImGui::TableNextRow();
    ImGui::PushID(static_cast<int>(i));
    probe::Scope row(std::to_string(i));
    show_utxo(outpoint, output);
    ImGui::TableNextColumn();
    // The loop walks the listing, not the inputs, so appending is harmless to it; the row goes
    // away when the next listing is built.
    if (widgets::button("spend", !locked)) base_tx.inputs.push_back(spend(outpoint, output));
    ImGui::PopID();
  }
  ImGui::EndTable();
}

}  // namespace quorvel_node::gui::coins::utxo_selector
