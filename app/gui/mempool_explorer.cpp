#include "app/gui/mempool_explorer.hpp"

#include <limits>
#include <utility>

#include "app/gui/outpoints.hpp"
#include "platform/record/storage.hpp"
#include <imgui.h>
#include "app/gui/probe.hpp"
#include "app/gui/text_grid.hpp"
#include "app/gui/util.hpp"
#include "app/gui/widgets.hpp"

namespace quorvel_node::gui::mempool_explorer {

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

Pricing TransactionRow::pricing() const {
  if (!value_in) return Pricing::Unknown;
  return *value_in < value_out ? Pricing::Invalid : Pricing::Fee;
}

TransactionRow row(const halvern::node::Authorized<halvern::node::Transaction>& transaction, const Lookup& lookup) {
  using halvern_types::transaction::get_value;
  TransactionRow out;
  out.txid = transaction.transaction.txid().to_string();
  out.size = platform::record::storage_size(transaction);
  uint64_t value_in = 0;
  bool known = true;
  for (const auto& [outpoint, leaf] : transaction.transaction.inputs) {
    (void)leaf;
    InputRow input{kind_text(outpoint), short_text(outpoint), std::nullopt, "unknown"};
    if (const auto spent = lookup(outpoint)) {
      input.value = get_value(*spent);
      input.value_text = util::coin_amount_text(*input.value);
      value_in = saturating_add(value_in, *input.value);
    } else {
      known = false;
    }
    out.inputs.push_back(std::move(input));
  }
  if (known) out.value_in = value_in;
  for (const auto& output : transaction.transaction.outputs) {
    const uint64_t value = get_value(output);
    out.outputs.push_back({short_address(output.address), value, util::coin_amount_text(value)});
    out.value_out = saturating_add(out.value_out, value);
  }
  out.list_txid = out.txid.substr(0, 8);
  switch (out.pricing()) {
    case Pricing::Invalid:
      out.list_value_out = "invalid";
      break;
    case Pricing::Unknown:
      out.list_value_out = util::coin_amount_text(out.value_out);
      out.list_fee = "unknown";
      break;
    case Pricing::Fee:
      out.list_value_out = util::coin_amount_text(out.value_out);
      out.list_fee = util::coin_amount_text(out.fee());
      break;
  }
  out.txid_line = "Txid:             " + out.txid;
  out.size_line = "Transaction size: " + util::size_text(out.size);
  return out;
}

std::vector<TransactionRow> read(const halvern::node::Node& node, const halvern::wallet::Wallet& wallet) {
  halvern::wallet::Utxos coins;
  try {
    coins = wallet.get_utxos();
  } catch (const std::exception&) {
    // Priced from the chain's UTXO set alone.
  }
  std::vector<TransactionRow> rows;
  try {
    const platform::lmdb::ReadTxn txn = node.env().begin_read();
    const auto& chain_utxos = node.state().dbs().utxos;
    const Lookup lookup = [&](const OutPoint& outpoint) -> std::optional<Output> {
      if (auto coin = coins.find(outpoint); coin != coins.end()) return coin->second;
      return chain_utxos.try_get(txn, halvern_types::transaction::outpoint::OutPointKey(outpoint));
    };
    for (const auto& transaction : node.mempool().take_all(txn)) rows.push_back(row(transaction, lookup));
  } catch (const std::exception&) {
    rows.clear();
  }
  return rows;
}

void MemPoolExplorer::update(const app::App* app) {
  if (!app) return;
  if (!pool_watch_) {
    pool_watch_.emplace(app->node->mempool().transactions().watch(changed_.raiser()));
    wallet_changes_.emplace(app->runtime->executor(), app->wallet.watch());
  }
  if (wallet_changes_->poll_next() == quorvel_node::util::PromiseStream::Poll::Item) changed_.raise();
  if (auto outcome = job_.poll()) {
    if (outcome->has_value()) {
      // The replaced snapshot waits for the next read, which frees it on the blocking pool:
      // no thread is woken in this frame just to free it.
      retired_ = std::exchange(snapshot_, std::move(*outcome).value());
      ++snapshots_;
    }
  }
  if (!job_.running() && changed_.take()) {
    job_.start_blocking(*app, [node = app->node, wallet = app->wallet, retired = std::move(retired_)]() mutable {
      retired.reset();
      return read(*node, wallet);
    });
    retired_.reset();
  }
}

void MemPoolExplorer::show(const app::App* app) {
  update(app);
  if (app && !snapshot_) {
    widgets::spinner();
    return;
  }
  static const std::vector<TransactionRow> kNone;
  const std::vector<TransactionRow>& rows = snapshot_ ? *snapshot_ : kNone;
  widgets::Panel area("mempool", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  {
    widgets::Panel column("transactions_column", ImVec2(250, 0), true);
    widgets::heading("Transactions");
    widgets::separator();
    // The header stays in place above the rows, which scroll; it shares their width, less the
    // scrollbar they get when they do not all fit.
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const bool scrolls =
        text_grid::row_height() * static_cast<float>(rows.size() + 1) + ImGui::GetStyle().ItemSpacing.y > avail.y;
    text_grid::TextGrid grid(3, avail.x - (scrolls ? ImGui::GetStyle().ScrollbarSize : 0));
    {
      probe::Scope scope("transactions");
      grid.header({"txid", "value out", "fee"});
    }
    widgets::Panel list("transactions", ImVec2(0, 0));
    // Only the rows in view are drawn: the pool may hold many thousands.
    grid.rows(
        rows.size(),
        [&](std::size_t i, int column) -> std::string_view {
          const TransactionRow& row = rows[i];
          return column == 0 ? row.list_txid : column == 1 ? row.list_value_out : row.list_fee;
        },
        &selected, &list_cache_, snapshots_);
  }
  ImGui::SameLine();
  if (selected >= rows.size()) {
    widgets::Panel column("empty_column", ImVec2(400, 0), true);
    widgets::heading("No transactions in mempool");
    return;
  }
  const TransactionRow& row = rows[selected];
  {
    widgets::Panel column("inputs_column", ImVec2(250, 0), true);
    widgets::heading("Inputs");
    widgets::separator();
    text_grid::TextGrid grid(3);
    grid.header({"kind", "outpoint", "value"});
    grid.rows(row.inputs.size(), [&](std::size_t i, int column) -> std::string_view {
      const InputRow& input = row.inputs[i];
      return column == 0 ? input.kind : column == 1 ? input.outpoint : input.value_text;
    });
  }
  ImGui::SameLine();
  {
    widgets::Panel column("outputs_column", ImVec2(250, 0), true);
    widgets::heading("Outputs");
    widgets::separator();
    text_grid::TextGrid grid(3);
    grid.header({"vout", "address", "value"});
    std::string vout;
    grid.rows(row.outputs.size(), [&](std::size_t i, int column) -> std::string_view {
      const OutputRow& output = row.outputs[i];
      if (column == 0) return vout = std::to_string(i);
      return column == 1 ? output.address : output.value_text;
    });
  }
  ImGui::SameLine();
  widgets::Panel column("viewing_column", ImVec2(400, 0), true);
  widgets::heading("Viewing");
  widgets::separator();
  widgets::monospace_label(row.txid_line);
  widgets::monospace_label(row.size_line);
}

}  // namespace quorvel_node::gui::mempool_explorer
