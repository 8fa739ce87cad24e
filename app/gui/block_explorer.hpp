// The "Block Explorer" tab: one block of the current chain at a time, chosen by height, with
// its header, body figures, the consensus limits at that height and the accumulator kept for
// it. The reads grow with the chain (the body, its encoding, the accumulator's text), so they
// run on the App's blocking pool when the shown height or the chain's tip changes; frames draw
// the last snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/gui/job.hpp"
#include "lib/node/node.hpp"
#include "platform/lmdb/lmdb.hpp"

namespace quorvel_node::gui::block_explorer {

// What the tab shows of one block.
struct BlockView {
  halvern_types::hashes::BlockHash hash;
  halvern_types::hashes::MerkleRoot merkle_root;
  std::optional<halvern_types::hashes::BlockHash> prev_side_hash;
  platform::bitcoin::BlockHash prev_main_hash;
  uint64_t num_transactions = 0;  // the coinbase not counted
  uint64_t coinbase_value = 0;    // saturating sum of get_value
  uint64_t body_size = 0;         // storage encoding, bytes
  uint64_t num_sigops = 0;        // authorizations
  uint64_t body_size_limit = 0;   // bytes, at the block's height
  uint64_t sigops_limit = 0;
  std::optional<std::string> accumulator;  // debug form, when the node keeps one
};

// One read of the tab's data.
struct Snapshot {
  uint32_t height = 0;  // the height it was read at
  uint32_t latest = 0;  // the tip's height, 0 without a tip
  std::optional<BlockView> block;  // none above the tip or without a tip
  std::vector<std::string> lines;  // `lines(*block)`, built with the snapshot
  std::optional<std::string> error;  // the cause chain of a failing read (no block then)
};

// Reads the tip height and the block at `height` (hash, header, body, accumulator). A failing
// read gives its cause chain in `error`; nothing is logged. Blocks on LMDB.
Snapshot read(const halvern::node::Node& node, uint32_t height);

// The monospace lines shown for a block, labels padded so the values line up.
std::vector<std::string> lines(const BlockView& block);

// The tab's state: the shown height and the last snapshot.
class BlockExplorer {
 public:
  // Without a node: height 0.
  BlockExplorer() = default;
  // Starts at the tip's height (0 without a tip or when the read fails, silently).
  explicit BlockExplorer(const app::App& app);
  explicit BlockExplorer(uint32_t height) : height_(height) {}

  uint32_t height() const noexcept { return height_; }
  const std::optional<Snapshot>& snapshot() const noexcept { return snapshot_; }

  // The navigation row's buttons; the next snapshot is read at the new height.
  void previous();  // one down, not below 0
  void next();      // one up, not above the latest height known
  void latest();    // to the latest height known

  // Starts a read when the height or the chain changed and none runs; takes a finished one.
  // Without an App there is nothing to read.
  void update(const app::App* app);

  // Draws the tab (the heading, the navigation row, then the block or the error).
  void show(const app::App* app);

 private:
  uint32_t height_ = 0;
  std::optional<Snapshot> snapshot_;
  Job<Snapshot> job_;
  Changed changed_;
  // The chain's tip record: a write means the block at a height may have changed.
  std::optional<platform::lmdb::Watch> tip_watch_;
};

}  // namespace quorvel_node::gui::block_explorer
