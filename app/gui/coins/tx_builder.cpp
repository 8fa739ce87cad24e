/*
 * Draws one frame of the transaction builder around a single composed transaction, base_tx, which
 * the four columns share. A frame first collects finished background jobs, then draws from left to
 * right: the selector appends inputs, the two middle columns total and remove inputs and outputs,
 * and the last one appends outputs and sends. The middle columns also write their totals into
 * tx_creator, so they must be drawn before it, or the fee would be worked out from the previous
 * frame's sums.
 */
#include "app/gui/coins/tx_builder.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <imgui.h>
#include <mutex>
#include <shared_mutex>
#include "app/gui/probe.hpp"
#include "app/gui/util.hpp"
#include "app/gui/widgets.hpp"

namespace quorvel_node::gui::coins::tx_builder {

namespace {

// Tests for room before adding: with b = 5, an a above max - 5 gives max. An overflowing total
// therefore stays huge instead of wrapping to a small number that looks plausible.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

ValueIn value_in(const halvern::wallet::Utxos& cache, const halvern_types::transaction::Transaction& base_tx) {
  ValueIn out;
  std::set<OutPoint> counted;
  // Inputs are walked in transaction order and each one yields a row, repeated or not found
  // included. Row i is thus input i, which show_value_in needs in order to erase by row index.
  for (const auto& [outpoint, leaf] : base_tx.inputs) {
    (void)leaf;
    std::optional<Output> output;
    if (auto found = cache.find(outpoint); found != cache.end()) {
      output = found->second;
      // insert tells whether the outpoint is new: one worth 500 that is listed twice gives two
      // rows but adds 500 once.
      if (counted.insert(outpoint).second)
        out.total = saturating_add(out.total, halvern_types::transaction::get_value(found->second));
    }
    out.rows.emplace_back(outpoint, std::move(output));
  }
  return out;
}

uint64_t value_out(const halvern_types::transaction::Transaction& base_tx) {
  uint64_t total = 0;
  for (const auto& output : base_tx.outputs) total = saturating_add(total, halvern_types::transaction::get_value(output));
  return total;
}

void TxBuilder::show(const app::App* app) { draw(app, nullptr); }

void TxBuilder::show(const app::App* app, const halvern::wallet::Utxos& cache) { draw(app, &cache); }

void TxBuilder::draw(const app::App* app, const halvern::wallet::Utxos* cache) {
  // Results are taken before `locked` is read and before any column draws, so that a successful
  // send has already emptied base_tx and the whole frame shows one state.
  tx_creator.pick_up(base_tx);
  utxo_creator.pick_up();
  // Nothing changes the composition while it is being sent.
  const bool locked = tx_creator.sending();
  widgets::Panel area("tx_builder", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  // The columns share the width 250 : 250 : 250 : 450; a grid column widens to show its rows
  // whole, and the creator takes what is left, never less than its rows need (the area then
  // scrolls sideways).
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // The three gaps between columns come off first, and 1200 is the sum of the four shares. With
  // 1224 available and a spacing of 8, one unit is 1 and the creator gets 450 if no grid has
  // widened; a grid that grows from 250 to 300 takes those 50 from the creator.
  const float unit = (ImGui::GetContentRegionAvail().x - 3 * spacing) / 1200;
  const float spend_width = widgets::fitted_width("spend_utxo", 250 * unit);
  const float in_width = widgets::fitted_width("value_in", 250 * unit);
  const float out_width = widgets::fitted_width("value_out", 250 * unit);
  const float create_width =
      std::max(utxo_creator.min_width(), 1200 * unit - spend_width - in_width - out_width);
  {
    widgets::FittedPanel column("spend_utxo", spend_width, ImGuiWindowFlags_HorizontalScrollbar);
    // The listing is complete before show starts, so the lock on the App's cache is not held while
    // drawing.
    utxo_selector.show(cache ? utxo_selector::list(*cache, base_tx) : utxo_selector::list(app, base_tx), base_tx,
                       locked);
  }
  ImGui::SameLine();
  {
    widgets::FittedPanel column("value_in", in_width, ImGuiWindowFlags_HorizontalScrollbar);
    // An input added by a click in the first column is already counted here in the same frame.
    show_value_in(app, cache, locked);
  }
  ImGui::SameLine();
  {
    widgets::FittedPanel column("value_out", out_width, ImGuiWindowFlags_HorizontalScrollbar);
    show_value_out(locked);
  }
  ImGui::SameLine();
  widgets::Panel column("create", ImVec2(create_width, 0), true);
  utxo_creator.show(app, base_tx, locked);
  widgets::separator();
  tx_creator.show(app, base_tx);
}

void TxBuilder::show_value_in(const app::App* app, const halvern::wallet::Utxos* cache, bool locked) {
  // With neither a cache nor an App this stays empty: the total is 0 and no rows show, even if
  // base_tx has inputs.
  ValueIn in;
  if (cache) {
    in = value_in(*cache, base_tx);
  } else if (app) {
    // The lock covers only the pass over the cache. The rows hold outputs by value, so they can be
    // drawn after it is released.
    std::shared_lock lock(app->utxos->mutex);
    in = value_in(app->utxos->utxos, base_tx);
  }
  tx_creator.value_in = in.total;
  widgets::heading("Value In");
  widgets::separator();
  widgets::monospace_label("Total: " + util::coin_amount_text(in.total));
  widgets::separator();
  // A click only notes its row; erasing inside the loop would shift the inputs while in.rows still
  // carries the old positions.
  std::optional<size_t> remove;
  if (ImGui::BeginTable("spent_utxos", 4, utxo_selector::kGridFlags)) {
    probe::Scope scope("spent_utxos");
    ImGui::TableNextRow();
    for (const char* name : {"kind", "outpoint", "value"}) {
      ImGui::TableNextColumn();
      widgets::monospace_label(name);
    }
    for (size_t i = 0; i < in.rows.size(); ++i) {
      const auto& [outpoint, output] = in.rows[i];
      ImGui::TableNextRow();
      // The "remove" buttons share one label, so the row index keeps their ImGui ids apart.
      ImGui::PushID(static_cast<int>(i));
      probe::Scope row(std::to_string(i));
      if (output) {
        utxo_selector::show_utxo(outpoint, *output);
      } else {
        // Spent or dropped since it was chosen: it adds nothing to the value in.
        ImGui::TableNextColumn();
        widgets::monospace_label(kind_text(outpoint));
        ImGui::TableNextColumn();
        widgets::monospace_label(short_text(outpoint));
        ImGui::TableNextColumn();
        widgets::monospace_label("missing");
      }
      ImGui::TableNextColumn();
      if (widgets::button("remove", !locked)) remove = i;
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  // Erases by position, so when an outpoint occurs twice only the clicked copy goes.
  if (remove) base_tx.inputs.erase(base_tx.inputs.begin() + static_cast<std::ptrdiff_t>(*remove));
}

void TxBuilder::show_value_out(bool locked) {
  tx_creator.value_out = value_out(base_tx);
  widgets::heading("Value Out");
  widgets::separator();
  widgets::monospace_label("Total: " + util::coin_amount_text(tx_creator.value_out));
  widgets::separator();
  std::optional<size_t> remove;
  if (ImGui::BeginTable("outputs", 4, utxo_selector::kGridFlags)) {
    probe::Scope scope("outputs");
    ImGui::TableNextRow();
    for (const char* name : {"vout", "address", "value"}) {
      ImGui::TableNextColumn();
      widgets::monospace_label(name);
    }
    for (size_t i = 0; i < base_tx.outputs.size(); ++i) {
      // This reference points into base_tx.outputs, so an erase within the loop would invalidate
      // it; the removal waits until the table is closed.
      const Output& output = base_tx.outputs[i];
      ImGui::TableNextRow();
      ImGui::PushID(static_cast<int>(i));
      probe::Scope row(std::to_string(i));
      ImGui::TableNextColumn();
      // The number is the output's present position: removing output 0 renumbers those after it.
      widgets::monospace_label(std::to_string(i));
      ImGui::TableNextColumn();
      widgets::monospace_label(short_address(output.address));
      ImGui::TableNextColumn();
      widgets::monospace_label(util::coin_amount_text(halvern_types::transaction::get_value(output)));
      ImGui::TableNextColumn();
      if (widgets::button("remove", !locked)) remove = i;
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (remove) base_tx.outputs.erase(base_tx.outputs.begin() + static_cast<std::ptrdiff_t>(*remove));
}

}  // namespace quorvel_node::gui::coins::tx_builder
