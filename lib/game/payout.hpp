// Settled cash-outs become ordinary sidechain outputs in the coinbase of the block that settles
// them.
#pragma once

#include <span>
#include <vector>

#include "quorvel-core/game/outcome.hpp"
#include "types/transaction/output.hpp"

namespace halvern::game {

// One output per payout, in order: the destination's address and a plain value of the amount.
// Nothing is merged, dropped or checked.
std::vector<halvern_types::transaction::output::Output> payout_outputs(
    std::span<const quorvel_core::game::Payout> payouts);

}  // namespace halvern::game
