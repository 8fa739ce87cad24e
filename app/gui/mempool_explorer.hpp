// The "Mempool Explorer" tab: the pooled transactions with their value out and fee, and the
// inputs, outputs, txid and size of the selected one. The list, with every spent output priced,
// is built on the App's blocking pool when the pool's `transactions` database or the wallet
// changes; frames draw the last snapshot (a long list through a clipper).
//
// Pricing: a spent output is looked up in the wallet's coins, then in the chain's UTXO set
// (pooled transactions spend confirmed outputs, most of them not ours). A transaction is
// "invalid" only when its inputs are worth less than its outputs; an output found nowhere
// leaves the value in, and so the fee, unknown.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/gui/draw_cache.hpp"
#include "app/gui/job.hpp"
#include "app/util/promise_stream.hpp"
#include "lib/node/node.hpp"
#include "lib/wallet/wallet.hpp"
#include "platform/lmdb/lmdb.hpp"

namespace quorvel_node::gui::mempool_explorer {

// Rows carry the texts the tab draws, formatted once when the snapshot is built: a frame then
// only draws them.
struct InputRow {
  std::string kind;      // "regular", "coinbase", "deposit"
  std::string outpoint;  // short form
  std::optional<uint64_t> value;  // none: the spent output was found nowhere
  std::string value_text;         // the coin amount text, or "unknown"
};

struct OutputRow {
  std::string address;  // short form
  uint64_t value = 0;
  std::string value_text;  // the coin amount text
};

// How the fee cell reads.
enum class Pricing {
  Fee,      // value in ≥ value out
  Invalid,  // value in < value out
  Unknown,  // a spent output was found nowhere
};

struct TransactionRow {
  std::string txid;  // 64 hex digits; the list shows its first 8
  uint64_t value_out = 0;  // saturating sum
  std::optional<uint64_t> value_in;  // none when any spent output is unknown
  std::vector<InputRow> inputs;
  std::vector<OutputRow> outputs;
  uint64_t size = 0;  // storage encoding with the authorizations, bytes

  // The list's cells: the txid's first 8 digits; the value out, or "invalid"; the fee, or
  // "unknown", or nothing for an invalid one.
  std::string list_txid;
  std::string list_value_out;
  std::string list_fee;
  // The "Viewing" column's lines.
  std::string txid_line;
  std::string size_line;

  Pricing pricing() const;
  // value in − value out; only for Pricing::Fee.
  uint64_t fee() const { return *value_in - value_out; }
};

// The spent output at an outpoint, or none.
using Lookup = std::function<std::optional<halvern_types::transaction::output::Output>(
    const halvern_types::transaction::outpoint::OutPoint&)>;

// The row of one pooled transaction, its spent outputs priced by `lookup`, with its texts.
TransactionRow row(const halvern::node::Authorized<halvern::node::Transaction>& transaction, const Lookup& lookup);

// The pool's transactions in its order, priced by the wallet's coins, then the chain's UTXO
// set, with their texts; the pool list and the UTXO lookups share one read transaction. A failing wallet read
// prices from the chain alone; a failing node read gives no rows. Blocks on LMDB.
std::vector<TransactionRow> read(const halvern::node::Node& node, const halvern::wallet::Wallet& wallet);

class MemPoolExplorer {
 public:
  // Starts a read after a change of the pool or the wallet when none runs; takes a finished one.
  // The snapshot it replaces (tens of thousands of strings: a frame's time on the window
  // thread) is freed by the next read, on the blocking pool.
  void update(const app::App* app);
  const std::optional<std::vector<TransactionRow>>& snapshot() const noexcept { return snapshot_; }

  // The selected position in the list: an index, not a txid, so it stays on the position
  // when the pool changes, and is never clamped.
  size_t selected = 0;

  // Draws the tab.
  void show(const app::App* app);

 private:
  std::optional<std::vector<TransactionRow>> snapshot_;
  std::optional<std::vector<TransactionRow>> retired_;  // replaced, for the next read to free
  // Counts the snapshots taken: the version of the list's rows.
  std::uint64_t snapshots_ = 0;
  draw_cache::DrawCache list_cache_;
  Job<std::vector<TransactionRow>> job_;
  Changed changed_;
  std::optional<platform::lmdb::Watch> pool_watch_;
  std::optional<quorvel_node::util::PromiseStream> wallet_changes_;
};

}  // namespace quorvel_node::gui::mempool_explorer
