// The "Mempool Explorer" tab: the pooled transactions with their value out and fee, and the
// inputs, outputs, txid and size of the selected one. The list, with every spent output priced,
// is built on the App's blocking pool when the pool's `transactions` database or the wallet
// changes; frames draw the last snapshot (a long list through a clipper).
//
// Pricing: a spent output is looked up in the wallet's coins, then in the chain's UTXO set
// (pooled transactions spend confirmed outputs, most of them not ours). A transaction is
// "invalid" only when its inputs are worth less than its outputs; an output found nowhere
// leaves the value in, and so the fee, unknown.
//
// A rebuild keeps the rows of the transactions still pooled: a txid names its inputs and
// outputs, and the output at an outpoint never changes, so a priced row stays right for as long
// as its transaction is pooled (a proof refresh changes only its stored length, which the
// rebuild reads without decoding). Only new transactions, and rows with an output found nowhere
// (it may have been found since), are decoded, priced and formatted: a change costs in
// proportion to what changed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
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
  halvern_types::hashes::Txid id;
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
  // The longest texts of the "Inputs" grid (kind, outpoint, value) and of the "Outputs" grid
  // (vout, address, value), in characters.
  std::array<std::size_t, 3> input_chars{};
  std::array<std::size_t, 3> output_chars{};

  Pricing pricing() const;
  // value in − value out; only for Pricing::Fee.
  uint64_t fee() const { return *value_in - value_out; }
  // Sets the size and its line.
  void set_size(uint64_t bytes);
};

// The spent output at an outpoint, or none.
using Lookup = std::function<std::optional<halvern_types::transaction::output::Output>(
    const halvern_types::transaction::outpoint::OutPoint&)>;

// The row of one pooled transaction, its spent outputs priced by `lookup`, with its texts.
TransactionRow row(const halvern::node::Authorized<halvern::node::Transaction>& transaction, const Lookup& lookup);

// The list as the tab draws it; rows are shared with the snapshot it was rebuilt from.
struct Snapshot {
  std::vector<std::shared_ptr<const TransactionRow>> rows;
  // The longest "value out" and "fee" cells, in characters.
  std::size_t value_out_chars = 0;
  std::size_t fee_chars = 0;

  std::size_t size() const noexcept { return rows.size(); }
  bool empty() const noexcept { return rows.empty(); }
  const TransactionRow& operator[](std::size_t i) const { return *rows[i]; }
};

// The snapshot of `rows`, in their order.
Snapshot snapshot_of(std::vector<std::shared_ptr<const TransactionRow>> rows);

// The pool's transactions in its order: the rows of `base` for txids still pooled (their size
// read from the stored length), new rows priced by the wallet's coins (read only when a row is
// built), then the chain's UTXO set, within the read transaction of the pool's walk. A failing
// wallet read prices from the chain alone; a failing node read gives no rows. Blocks on LMDB.
Snapshot read(const halvern::node::Node& node, const halvern::wallet::Wallet& wallet, const Snapshot* base = nullptr);

class MemPoolExplorer {
 public:
  const std::shared_ptr<const Snapshot>& snapshot() const noexcept { return snapshot_; }

  // The selected position in the list: an index, not a txid, so it stays on the position
  // when the pool changes, and is never clamped.
  size_t selected = 0;

  // Draws the tab: takes a finished read first; after drawing, starts a read when the pool or
  // the wallet changed and none runs (so the threads it wakes do not delay this frame's drawing).
  void show(const app::App* app);
  // Draws the tab over `snapshot`, with no App (the list only: nothing is read).
  void show(std::shared_ptr<const Snapshot> snapshot);

 private:
  // Takes a finished read. The snapshot it replaces (whose rows may be the last copies) is
  // freed by the next read, on the blocking pool.
  void take(const app::App& app);
  void start(const app::App& app);
  void draw(const Snapshot& snapshot);

  std::shared_ptr<const Snapshot> snapshot_;
  std::shared_ptr<const Snapshot> retired_;  // replaced, for the next read to free
  draw_cache::DrawCache list_cache_;
  Job<std::shared_ptr<const Snapshot>> job_;
  Changed changed_;
  std::optional<platform::lmdb::Watch> pool_watch_;
  std::optional<quorvel_node::util::PromiseStream> wallet_changes_;
};

}  // namespace quorvel_node::gui::mempool_explorer
