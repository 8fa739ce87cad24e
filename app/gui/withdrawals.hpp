// The "Withdrawals" tab: the outputs that the pending withdrawal bundle pays out, in outpoint
// key order, each with its amount (a withdrawal counts its value plus its mainchain fee). The
// bundle is read on the App's blocking pool when the chain state's bundle records change;
// frames draw the last read. A failing read shows its cause chain instead of the list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/gui/job.hpp"
#include "lib/node/node.hpp"
#include "platform/lmdb/lmdb.hpp"

namespace quorvel_node::gui::withdrawals {

// One row: the outpoint's text form and the output's amount in sats.
struct Row {
  std::string outpoint;
  uint64_t value = 0;
  friend bool operator==(const Row&, const Row&) = default;
};

// What the tab shows: the rows of the pending bundle (none pending: no rows), or the cause
// chain of a failing read.
struct Snapshot {
  std::optional<std::vector<Row>> bundle;
  std::optional<std::string> error;
};

// The rows of `bundle` in outpoint key order.
std::vector<Row> rows(const halvern_types::WithdrawalBundle& bundle);

// Reads the pending bundle (Node::try_get_pending_withdrawal_bundle_only). Blocks on LMDB.
Snapshot read(const halvern::node::Node& node);

class Withdrawals {
 public:
  // Starts a read after a change of the bundle records when none runs; takes a finished one.
  void update(const app::App* app);
  const std::optional<Snapshot>& snapshot() const noexcept { return snapshot_; }

  // Draws the tab: the heading, then the rows, "No pending bundle" or the red cause chain.
  void show(const app::App* app);

 private:
  std::optional<Snapshot> snapshot_;
  Job<Snapshot> job_;
  Changed changed_;
  std::vector<platform::lmdb::Watch> watches_;
};

}  // namespace quorvel_node::gui::withdrawals
