/*
 * Carries settled game payouts over into sidechain outputs, one for one and in the same order; an
 * empty span gives an empty list.
 */
#include "lib/game/payout.hpp"

namespace halvern::game {

std::vector<halvern_types::transaction::output::Output> payout_outputs(
    std::span<const quorvel_core::game::Payout> payouts) {
  using halvern_types::transaction::output::Content;
  using halvern_types::transaction::output::Output;
  std::vector<Output> out;
  out.reserve(payouts.size());
  for (const auto& p : payouts)
    out.push_back(Output{.address = halvern_types::address::Address(p.dest), .content = Content(p.amount)});
  return out;
}

}  // namespace halvern::game
