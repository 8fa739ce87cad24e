// Chain switching: moving the chain state to a better tip, the check the net task makes before
// switching to an announced tip, and the net task's reaction to a mainchain block event. All
// three are blocking (they open write transactions): run them on the blocking pool, holding no
// transaction. Failures throw error::net_task::Error; a broken invariant throws platform::Fatal.
#pragma once

#include <functional>

#include "lib/archive/archive.hpp"
#include "lib/mempool/mempool.hpp"
#include "lib/node/net_task/tip.hpp"
#include "lib/state/state.hpp"
#include "platform/lmdb/lmdb.hpp"
#include "types/tip.hpp"

namespace halvern::node::net_task {

using halvern_types::Tip;

// The stores a switch works on, and the key of its blocks' signature batch checks.
struct ChainStores {
  platform::lmdb::Env env;
  archive::Archive archive;
  std::array<uint8_t, 32> batch_key{};
  mempool::MemPool mempool;
  state::State state;
  // Called with a block's hash before the block is connected, inside the switch's transaction; a
  // chain-state error it throws counts as the block's. Tests set it to inject a failure; the node
  // leaves it empty.
  std::function<void(const halvern_types::hashes::BlockHash&)> before_connect = {};
  // Called once a transaction that took blocks off the tip has committed (the node: the peers'
  // verdicts against the old tip are forgotten, Net::forget_peer_verdicts). May be empty.
  std::function<void()> after_rewind = {};
};

// Switches the chain state to `new_tip` when the archive judges it better than the current tip:
// disconnects back to the last common ancestor, then connects the new branch oldest first, in
// one write transaction that is committed and flushed to disk (logging "synced to tip: {}")
// after each connected block once the chain reached is better than the starting tip, and at
// the end. True when
// `new_tip` is the tip on return; false when it was not better (nothing written) or when taking
// a block off failed on a chain-state error (logged at ERROR; the current tip stays). A block
// that breaks a rule of the chain state or the game has its body deleted in a fresh transaction
// and its error is thrown; a storage failure deletes nothing.
bool reorg_to_tip(const ChainStores& stores, const Tip& new_tip);

// The new-tip step: false without any write when `tip`'s block is not a candidate side tip or
// its mainchain block is unknown or not on the followed mainchain; otherwise reorg_to_tip's
// outcome.
bool new_tip_ready(const ChainStores& stores, const Tip& tip);

// After a mainchain block event: takes off every tip block that is no longer a candidate side
// tip (committed even when nothing follows; flushed when a block came off), then switches to the best candidate side tip when
// its height and body are stored. A candidate whose chain breaks a rule is logged at WARN
// ("rejecting invalid best side tip") and the call succeeds.
void handle_mainchain_block_event(const ChainStores& stores);

}  // namespace halvern::node::net_task
