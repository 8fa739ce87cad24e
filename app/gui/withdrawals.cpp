/*
 * Keeps a snapshot of the pending withdrawal bundle up to date and draws it as a two-column table.
 * `show` calls `update` first, which collects a finished read and starts the next one on a
 * background job, so drawing works from the stored snapshot and does not read the database itself.
 */
#include "app/gui/withdrawals.hpp"

#include <utility>

#include "app/gui/outpoints.hpp"
#include "app/gui/util.hpp"
#include <imgui.h>
#include "app/gui/probe.hpp"
#include "app/gui/widgets.hpp"

namespace quorvel_node::gui::withdrawals {

std::vector<Row> rows(const halvern_types::WithdrawalBundle& bundle) {
  std::vector<Row> out;
  for (const auto& [outpoint, output] : sorted_by_key(bundle.spend_utxos))
    out.push_back({outpoint.to_string(), halvern_types::transaction::get_value(output)});
  return out;
}

Snapshot read(const halvern::node::Node& node) {
  Snapshot out;
  try {
    if (const std::optional<halvern_types::WithdrawalBundle> bundle = node.try_get_pending_withdrawal_bundle_only())
      out.bundle = rows(*bundle);
  } catch (const std::exception& e) {
    out.error = util::cause_chain(e);
  }
  return out;
}

void Withdrawals::update(const app::App* app) {
  if (!app) return;
  // Registered once, on the first frame that has an App; both watches raise the same flag.
  if (watches_.empty()) {
    const auto& dbs = app->node->state().dbs();
    watches_.push_back(dbs.pending_withdrawal_bundle.watch(changed_.raiser()));
    watches_.push_back(dbs.withdrawal_bundles.watch(changed_.raiser()));
  }
  // A job that ended in an error leaves the previous snapshot in place.
  if (auto outcome = job_.poll()) {
    if (outcome->has_value()) snapshot_ = std::move(*outcome).value();
  }
  // The flag is taken only when no job runs, so a change during a read stays raised and leads to
  // another read. The job holds its own copy of the node handle, not the `app` pointer.
  if (!job_.running() && changed_.take())
    job_.start_blocking(*app, [node = app->node] { return read(*node); });
}

void Withdrawals::show(const app::App* app) {
  update(app);
  widgets::heading("Pending withdrawals");
  // Without an App there is nothing to wait for, so that case falls through to "No pending
  // bundle".
  if (app && !snapshot_) {
    widgets::spinner();
    return;
  }
  if (snapshot_ && snapshot_->error) {
    widgets::coloured_label(kErrorRed, *snapshot_->error);
    return;
  }
  if (!snapshot_ || !snapshot_->bundle) {
    widgets::label("No pending bundle");
    return;
  }
  // EndTable may be called only after BeginTable returned true, hence the plain return.
  if (!ImGui::BeginTable("bundle_utxos", 2, ImGuiTableFlags_RowBg)) return;
  probe::Scope scope("bundle_utxos");
  for (const Row& row : *snapshot_->bundle) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    widgets::monospace_label(row.outpoint);
    ImGui::TableNextColumn();
    widgets::monospace_label(util::coin_amount_text(row.value));
  }
  ImGui::EndTable();
}

}  // namespace quorvel_node::gui::withdrawals
