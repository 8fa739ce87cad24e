/*
 * Builds the two ban errors, composing the display text once at construction and keeping the tip
 * and work as fields for the separate debug text.
 */
#include "lib/net/peer/ban_reason.hpp"
#include "platform/record/debug.hpp"

namespace halvern::net::peer {

// No work is claimed in this case, so the field is set to 0.
BanReason BanReason::bmm_verification_failed(const halvern_types::Tip& tip) {
  return BanReason(Kind::BmmVerificationFailed,
                   "BMM verification failed for block hash " + tip.block_hash.to_string() + " at " +
                       tip.main_block_hash.to_string(),
                   tip, Work(0));
}

BanReason BanReason::incorrect_total_work(const halvern_types::Tip& tip, const Work& total_work) {
  return BanReason(Kind::IncorrectTotalWork,
                   "Incorrect total work for block " + tip.block_hash.to_string() + " at " +
                       tip.main_block_hash.to_string() + ": " + total_work.str(),
                   tip, total_work);
}

std::string BanReason::debug_string() const {
  if (kind_ == Kind::BmmVerificationFailed) return "BmmVerificationFailed(" + platform::record::debug_string(tip_) + ")";
  // Reached for every kind but the first; a new Kind needs its own branch above.
  return "IncorrectTotalWork { tip: " + platform::record::debug_string(tip_) + ", total_work: " + total_work_.str() + " }";
}

}  // namespace halvern::net::peer
