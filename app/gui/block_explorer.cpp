/*
 * Loads one block by height into a Snapshot on a background job and draws the tab from the last
 * snapshot taken. show() calls update() first, which collects a finished read and starts another
 * when the tip record changed or the chosen height differs from the snapshot's. The buttons only
 * change height_, so a click takes effect through the next update(). Until a snapshot for that
 * height arrives, a spinner stands in for the block.
 */
#include "app/gui/block_explorer.hpp"

#include <limits>
#include <utility>

#include "app/gui/util.hpp"
#include "lib/state/block.hpp"
#include "platform/record/storage.hpp"
#include <imgui.h>
#include "app/gui/widgets.hpp"

namespace quorvel_node::gui::block_explorer {

namespace {

// Compares against max - b, which cannot wrap, instead of testing the sum after it has overflowed.
// With a at the maximum and b = 1, a > max - 1 holds and the result stays at the maximum.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

Snapshot read(const halvern::node::Node& node, uint32_t height) {
  Snapshot out;
  out.height = height;
  try {
    // Read before the block, so a later failure or a missing block still leaves the tip height
    // that next() and latest() rely on.
    out.latest = node.try_get_height().value_or(0);
    const std::optional<halvern_types::hashes::BlockHash> hash = node.try_get_block_hash(height);
    // No block at this height is a normal result: the snapshot has neither a block nor an error.
    if (!hash) return out;
    const halvern::node::Header header = node.get_header(*hash);
    const halvern::node::Body body = node.get_body(*hash);
    BlockView view;
    view.hash = header.hash();
    view.merkle_root = header.merkle_root;
    view.prev_side_hash = header.prev_side_hash;
    view.prev_main_hash = header.prev_main_hash;
    view.num_transactions = body.transactions.size();
    for (const auto& output : body.coinbase.outputs)
      view.coinbase_value = saturating_add(view.coinbase_value, halvern_types::transaction::get_value(output));
    view.body_size = platform::record::storage_size(body);
    view.num_sigops = body.authorizations.size();
    view.body_size_limit = halvern::state::block::body_size_limit(height);
    view.sigops_limit = halvern::state::block::sigops_limit(height);
    if (const std::optional<halvern::node::Accumulator> acc = node.try_get_accumulator(*hash))
      view.accumulator = acc->debug_string();
    // Must come before the move below, which empties the view's strings.
    out.lines = lines(view);
    out.block = std::move(view);
  } catch (const std::exception& e) {
    // Keeps the rule that a snapshot with an error has no block and no lines; the height and any
    // tip height already read stay.
    out.block.reset();
    out.lines.clear();
    out.error = util::cause_chain(e);
  }
  return out;
}

// The tests pick these lines by index, so a new or moved line shifts what they check.
std::vector<std::string> lines(const BlockView& block) {
  return {
      "Block hash:       " + block.hash.to_string(),
      "Merkle root:      " + block.merkle_root.to_string(),
      "Prev side:        " + (block.prev_side_hash ? "Some(" + block.prev_side_hash->to_string() + ")" : "None"),
      "Prev main:        " + block.prev_main_hash.to_string(),
      "Num transactions: " + std::to_string(block.num_transactions),
      "Coinbase value:   " + util::coin_amount_text(block.coinbase_value),
      "Body size:        " + util::size_text(block.body_size),
      "Num sigops:       " + std::to_string(block.num_sigops),
      // The limits are at least 8 MiB, so the size text always shows them in mebibytes.
      "Body size limit:   " + util::size_text(block.body_size_limit),
      "Body sigops limit: " + std::to_string(block.sigops_limit),
  };
}

BlockExplorer::BlockExplorer(const app::App& app) {
  try {
    height_ = app.node->try_get_height().value_or(0);
  } catch (const std::exception&) {
    height_ = 0;
  }
}

void BlockExplorer::previous() {
  // The height is unsigned: without the check, one step down from 0 would wrap to 4294967295.
  if (height_ > 0) --height_;
}

void BlockExplorer::next() {
  // The bound is the tip as of the last snapshot, so before the first snapshot this does nothing.
  if (snapshot_ && height_ < snapshot_->latest) ++height_;
}

void BlockExplorer::latest() {
  if (snapshot_) height_ = snapshot_->latest;
}

void BlockExplorer::update(const app::App* app) {
  if (!app) return;
  // Registered once, on the first frame that has an App, and kept for later frames.
  if (!tip_watch_) tip_watch_.emplace(app->node->state().dbs().tip.watch(changed_.raiser()));
  if (auto outcome = job_.poll()) {
    // A job that ended in an error leaves the previous snapshot in place.
    if (outcome->has_value()) snapshot_ = std::move(*outcome).value();
  }
  // Computed after the finished read is taken, so a click made during that read is noticed: if
  // height 10 was being read and the user went on to 11, the arriving snapshot for 10 starts a
  // read of 11. Without a snapshot this is false, so the very first read depends on changed_.
  const bool moved = snapshot_ && snapshot_->height != height_;
  // Returning before changed_.take() keeps a tip change that arrives during a read pending until
  // the next read can start.
  if (job_.running()) return;
  if (changed_.take() || moved) {
    // The job captures its own height, so later clicks cannot alter a read under way.
    job_.start_blocking(*app, [node = app->node, height = height_] { return read(*node, height); });
  }
}

void BlockExplorer::show(const app::App* app) {
  update(app);
  widgets::heading("Block");
  if (widgets::button("<")) previous();
  ImGui::SameLine();
  widgets::monospace_label(std::to_string(height_));
  ImGui::SameLine();
  if (widgets::button(">")) next();
  ImGui::SameLine();
  if (widgets::button("latest")) latest();
  if (!app) return;
  // Keeps an old block from appearing under a new height. A reread at the same height leaves the
  // old block on screen until the new one arrives.
  if (!snapshot_ || snapshot_->height != height_) {
    widgets::spinner();
    return;
  }
  if (snapshot_->error) {
    widgets::coloured_label(kErrorRed, *snapshot_->error);
    return;
  }
  if (!snapshot_->block) return;
  for (const std::string& line : snapshot_->lines) widgets::monospace_label(line);
  if (snapshot_->block->accumulator) {
    widgets::label("Utreexo accumulator: ");
    util::UiExt::monospace_selectable_multiline(*snapshot_->block->accumulator);
  }
}

}  // namespace quorvel_node::gui::block_explorer
