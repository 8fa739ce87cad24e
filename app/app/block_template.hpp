// The block this node would produce next, and the block it produced. `App::build_block_template`
// assembles a template; `App::mine` requests BMM for it and submits it once an L1 block carries
// the commitment. The helpers here are the template's pure rules.
#pragma once

#include <cstdint>
#include <optional>

#include "types/block.hpp"
#include "types/hashes.hpp"

namespace quorvel_node::app {

// What a BMM request offers when the caller names no bid and there are no fees, and what it
// offers for a block that cannot build on the tip.
inline constexpr uint64_t kDefaultBidSats = 1'000;
// Pooled transactions considered for one template.
inline constexpr uint64_t kMaxTemplateTransactions = 1'000;

struct BlockTemplate {
  halvern_types::block::Header header;
  halvern_types::block::body::Body body;
  uint64_t bid_sats = 0;   // what the BMM request offers
  uint64_t fees_sats = 0;  // the fees of the block's transactions

  bool operator==(const BlockTemplate&) const = default;
};

// The block `App::mine` made the node's tip.
struct MinedBlock {
  uint32_t height = 0;
  halvern_types::hashes::BlockHash hash;

  bool operator==(const MinedBlock&) const = default;
};

// The bid of a template: on the tip, the caller's bid, else the fees, else the default; a block
// that does not build on the tip always offers the default.
uint64_t template_bid(bool on_tip, std::optional<uint64_t> bid, uint64_t fees_sats);

}  // namespace quorvel_node::app
