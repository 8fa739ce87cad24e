#include "app/gui/mempool_explorer.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "app/gui/fonts.hpp"
#include "app/gui/outpoints.hpp"
#include "app/gui/probe.hpp"
#include "app/gui/text_grid.hpp"
#include "app/gui/util.hpp"
#include "app/gui/widgets.hpp"
#include "lib/util/db/codec.hpp"
#include "platform/record/storage.hpp"

namespace quorvel_node::gui::mempool_explorer {

namespace {

using halvern_types::hashes::Txid;

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

void widen(std::array<std::size_t, 3>& chars, std::size_t column, std::size_t length) {
  chars[column] = std::max(chars[column], length);
}

// Bytewise order of two stored keys, as the store sorts them.
bool key_before(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// A column of the tab's wrapping row: its width and, unless it fills the height left, the
// height of its contents.
struct MempoolColumn {
  const char* id;
  float width;
  float height;  // 0: fills
};

struct MempoolPlace {
  ImVec2 at;
  ImVec2 size;
};

// Places `columns` left to right, starting a new line where the next one would pass `avail.x`
// (a column wider than that alone on its line: the area scrolls sideways). The lines below the
// first are as high as their highest column, together at most half of `avail.y`; the first line
// takes the rest. Every column is as high as its line.
std::vector<MempoolPlace> mempool_wrap(const std::vector<MempoolColumn>& columns, ImVec2 avail, ImVec2 spacing) {
  std::vector<std::size_t> line_of;
  std::vector<float> heights;
  float x = 0;
  for (const MempoolColumn& column : columns) {
    if (line_of.empty() || (x > 0 && x + spacing.x + column.width > avail.x)) {
      heights.push_back(0);
      x = 0;
    } else if (x > 0) {
      x += spacing.x;
    }
    line_of.push_back(heights.size() - 1);
    heights.back() = std::max(heights.back(), column.height);
    x += column.width;
  }
  float below = 0;
  for (std::size_t line = 1; line < heights.size(); ++line) below += heights[line] + spacing.y;
  const float room = avail.y / 2;
  if (below > room) {
    for (std::size_t line = 1; line < heights.size(); ++line) heights[line] = std::floor(heights[line] * room / below);
    below = room;
  }
  if (!heights.empty()) heights[0] = std::floor(std::max(0.0f, avail.y - below));
  std::vector<MempoolPlace> places;
  ImVec2 at(0, 0);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0 && line_of[i] != line_of[i - 1]) {
      at = ImVec2(0, at.y + heights[line_of[i - 1]] + spacing.y);
    } else if (i > 0) {
      at.x += spacing.x;
    }
    places.push_back({at, ImVec2(columns[i].width, heights[line_of[i]])});
    at.x += columns[i].width;
  }
  return places;
}

}  // namespace

Pricing TransactionRow::pricing() const {
  if (!value_in) return Pricing::Unknown;
  return *value_in < value_out ? Pricing::Invalid : Pricing::Fee;
}

void TransactionRow::set_size(uint64_t bytes) {
  size = bytes;
  size_line = "Transaction size: " + util::size_text(bytes);
}

TransactionRow row(const halvern::node::Authorized<halvern::node::Transaction>& transaction, const Lookup& lookup) {
  using halvern_types::transaction::get_value;
  TransactionRow out;
  out.id = transaction.transaction.txid();
  out.txid = out.id.to_string();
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
    widen(out.input_chars, 0, input.kind.size());
    widen(out.input_chars, 1, input.outpoint.size());
    widen(out.input_chars, 2, input.value_text.size());
    out.inputs.push_back(std::move(input));
  }
  if (known) out.value_in = value_in;
  for (const auto& output : transaction.transaction.outputs) {
    const uint64_t value = get_value(output);
    out.outputs.push_back({short_address(output.address), value, util::coin_amount_text(value)});
    out.value_out = saturating_add(out.value_out, value);
    widen(out.output_chars, 1, out.outputs.back().address.size());
    widen(out.output_chars, 2, out.outputs.back().value_text.size());
  }
  if (!out.outputs.empty()) out.output_chars[0] = std::to_string(out.outputs.size() - 1).size();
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
  out.set_size(platform::record::storage_size(transaction));
  return out;
}

Snapshot snapshot_of(std::vector<std::shared_ptr<const TransactionRow>> rows) {
  Snapshot out;
  for (const auto& row : rows) {
    out.value_out_chars = std::max(out.value_out_chars, row->list_value_out.size());
    out.fee_chars = std::max(out.fee_chars, row->list_fee.size());
  }
  out.rows = std::move(rows);
  return out;
}

Snapshot read(const halvern::node::Node& node, const halvern::wallet::Wallet& wallet, const Snapshot* base) {
  using TxidCodec = halvern::util::db::DefaultCodec<Txid>;
  using TransactionCodec = halvern::util::db::DefaultCodec<halvern::node::Authorized<halvern::node::Transaction>>;
  // The wallet's coins, read when the first row is built (the wallet keeps its own store).
  std::optional<halvern::wallet::Utxos> coins;
  std::vector<std::shared_ptr<const TransactionRow>> rows;
  try {
    const platform::lmdb::ReadTxn txn = node.env().begin_read();
    const auto& chain_utxos = node.state().dbs().utxos;
    const Lookup lookup = [&](const OutPoint& outpoint) -> std::optional<Output> {
      if (!coins) {
        try {
          coins = wallet.get_utxos();
        } catch (const std::exception&) {
          coins.emplace();  // priced from the chain's UTXO set alone
        }
      }
      if (auto coin = coins->find(outpoint); coin != coins->end()) return coin->second;
      return chain_utxos.try_get(txn, halvern_types::transaction::outpoint::OutPointKey(outpoint));
    };
    // The pool and `base` are both in the pool's key order: one walk pairs them up.
    std::size_t next = 0;
    platform::lmdb::Cursor cursor = txn.cursor(node.mempool().transactions().raw());
    for (auto item = cursor.first(); item; item = cursor.next()) {
      const auto& [key, value] = *item;
      std::shared_ptr<const TransactionRow> kept;
      while (base != nullptr && next < base->size()) {
        const auto& candidate = base->rows[next];
        const auto encoded = TxidCodec::encode(candidate->id);
        const std::span<const uint8_t> candidate_key(encoded.begin(), encoded.end());
        if (key_before(candidate_key, key)) {
          ++next;
          continue;
        }
        if (!key_before(key, candidate_key)) {
          ++next;
          // An output found nowhere may have been found since: such a row is built again.
          if (candidate->pricing() != Pricing::Unknown) kept = candidate;
        }
        break;
      }
      if (kept && kept->size == value.size()) {
        rows.push_back(std::move(kept));
      } else if (kept) {
        // A refreshed proof: the same row at its new length.
        auto resized = std::make_shared<TransactionRow>(*kept);
        resized->set_size(value.size());
        rows.push_back(std::move(resized));
      } else {
        rows.push_back(std::make_shared<const TransactionRow>(row(TransactionCodec::decode(value), lookup)));
      }
    }
  } catch (const std::exception&) {
    rows.clear();
  }
  return snapshot_of(std::move(rows));
}

void MemPoolExplorer::take(const app::App& app) {
  if (!pool_watch_) {
    pool_watch_.emplace(app.node->mempool().transactions().watch(changed_.raiser()));
    wallet_changes_.emplace(app.runtime->executor(), app.wallet.watch());
  }
  if (wallet_changes_->poll_next() == quorvel_node::util::PromiseStream::Poll::Item) changed_.raise();
  if (auto outcome = job_.poll()) {
    // The replaced snapshot waits for the next read, which frees it on the blocking pool: no
    // thread is woken in this frame just to free it.
    if (outcome->has_value()) retired_ = std::exchange(snapshot_, std::move(*outcome).value());
  }
}

void MemPoolExplorer::start(const app::App& app) {
  if (job_.running() || !changed_.take()) return;
  job_.start_blocking(app, [node = app.node, wallet = app.wallet, base = snapshot_,
                            retired = std::exchange(retired_, nullptr)]() mutable {
    retired.reset();
    return std::make_shared<const Snapshot>(read(*node, wallet, base.get()));
  });
}

void MemPoolExplorer::show(const app::App* app) {
  if (app) take(*app);
  if (app && !snapshot_) {
    widgets::spinner();
  } else {
    static const Snapshot kNone;
    draw(snapshot_ ? *snapshot_ : kNone);
  }
  if (app) start(*app);
}

void MemPoolExplorer::show(std::shared_ptr<const Snapshot> snapshot) {
  snapshot_ = std::move(snapshot);
  draw(*snapshot_);
}

void MemPoolExplorer::draw(const Snapshot& rows) {
  widgets::Panel area("mempool", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float row_height = text_grid::row_height();
  // Every column holds its texts whole: its grids' columns are as wide as their longest texts
  // (known from the snapshot, not measured row by row), with the column's padding and room for
  // a scrollbar; never narrower than the tab's layout asks.
  const float frame = 2 * style.WindowPadding.x + style.ScrollbarSize;
  const auto mono = [](std::size_t chars, std::size_t at_least) {
    return text_grid::monospace_width(std::max(chars, at_least));
  };
  // Heading, separator, then `lines` lines of `line` points, within the padding.
  const auto height = [&](std::size_t lines, float line) {
    return 2 * style.WindowPadding.y + fonts::heading()->FontSize + 3 * style.ItemSpacing.y + 1 +
           line * static_cast<float>(lines);
  };
  const std::vector<float> list_widths = {std::max(mono(0, 4), text_grid::hex_width(8)),
                                          mono(rows.value_out_chars, 9), mono(rows.fee_chars, 3)};
  const TransactionRow* shown = selected < rows.size() ? &rows[selected] : nullptr;
  std::vector<float> input_widths, output_widths;
  std::vector<MempoolColumn> columns = {
      {"transactions_column", std::max(250.0f, text_grid::needed_width(list_widths) + frame), 0}};
  if (shown != nullptr) {
    input_widths = {mono(shown->input_chars[0], 4), mono(shown->input_chars[1], 8), mono(shown->input_chars[2], 5)};
    output_widths = {mono(shown->output_chars[0], 4), mono(shown->output_chars[1], 7),
                     mono(shown->output_chars[2], 5)};
    columns.push_back({"inputs_column", std::max(250.0f, text_grid::needed_width(input_widths) + frame),
                       height(shown->inputs.size() + 1, row_height)});
    columns.push_back({"outputs_column", std::max(250.0f, text_grid::needed_width(output_widths) + frame),
                       height(shown->outputs.size() + 1, row_height)});
    columns.push_back({"viewing_column",
                       std::max(400.0f, mono(std::max(shown->txid_line.size(), shown->size_line.size()), 0) + frame),
                       height(2, ImGui::GetFontSize() + style.ItemSpacing.y)});
  } else {
    columns.push_back({"empty_column", 400, height(0, 0)});
  }
  const std::vector<MempoolPlace> places = mempool_wrap(columns, ImGui::GetContentRegionAvail(), style.ItemSpacing);
  const ImVec2 origin = ImGui::GetCursorPos();
  const auto place = [&](std::size_t i) {
    ImGui::SetCursorPos(ImVec2(origin.x + places[i].at.x, origin.y + places[i].at.y));
    return places[i].size;
  };
  {
    widgets::Panel column("transactions_column", place(0), true);
    widgets::heading("Transactions");
    widgets::separator();
    // The header stays in place above the rows, which scroll; it shares their width, less the
    // scrollbar they get when they do not all fit.
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const bool scrolls = row_height * static_cast<float>(rows.size() + 1) + style.ItemSpacing.y > avail.y;
    text_grid::TextGrid grid(list_widths, avail.x - (scrolls ? style.ScrollbarSize : 0));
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
        &selected, &list_cache_);
  }
  if (shown == nullptr) {
    widgets::Panel column("empty_column", place(1), true);
    widgets::heading("No transactions in mempool");
    return;
  }
  const TransactionRow& row = *shown;
  {
    widgets::Panel column("inputs_column", place(1), true);
    widgets::heading("Inputs");
    widgets::separator();
    text_grid::TextGrid grid(input_widths);
    grid.header({"kind", "outpoint", "value"});
    grid.rows(row.inputs.size(), [&](std::size_t i, int column) -> std::string_view {
      const InputRow& input = row.inputs[i];
      return column == 0 ? input.kind : column == 1 ? input.outpoint : input.value_text;
    });
  }
  {
    widgets::Panel column("outputs_column", place(2), true);
    widgets::heading("Outputs");
    widgets::separator();
    text_grid::TextGrid grid(output_widths);
    grid.header({"vout", "address", "value"});
    std::string vout;
    grid.rows(row.outputs.size(), [&](std::size_t i, int column) -> std::string_view {
      const OutputRow& output = row.outputs[i];
      if (column == 0) return vout = std::to_string(i);
      return column == 1 ? output.address : output.value_text;
    });
  }
  widgets::Panel column("viewing_column", place(3), true);
  widgets::heading("Viewing");
  widgets::separator();
  widgets::monospace_label(row.txid_line);
  widgets::monospace_label(row.size_line);
}

}  // namespace quorvel_node::gui::mempool_explorer
