// Why a peer's heartbeat is false: the error the connection raises inside "peer should be
// banned; {}". Display texts name the sidechain hash in hex, the mainchain hash as the
// mainchain shows it (reversed) and the work in decimal.
#pragma once

#include <string>

#include "lib/net/peer/peer_state.hpp"
#include "platform/error/error.hpp"
#include "types/tip.hpp"

namespace halvern::net::peer {

class BanReason : public platform::Error {
 public:
  enum class Kind {
    BmmVerificationFailed,  // "BMM verification failed for block hash {} at {}"
    IncorrectTotalWork,     // "Incorrect total work for block {} at {}: {}"
  };

  static BanReason bmm_verification_failed(const halvern_types::Tip& tip);
  static BanReason incorrect_total_work(const halvern_types::Tip& tip, const Work& total_work);

  Kind kind() const noexcept { return kind_; }
  const halvern_types::Tip& tip() const noexcept { return tip_; }
  // IncorrectTotalWork: the claimed work; 0 otherwise.
  const Work& total_work() const noexcept { return total_work_; }

  // "BmmVerificationFailed(Tip { .. })" or "IncorrectTotalWork { tip: Tip { .. }, total_work: N }".
  std::string debug_string() const;

 private:
  BanReason(Kind kind, std::string text, const halvern_types::Tip& tip, Work total_work)
      : Error(std::move(text)), kind_(kind), tip_(tip), total_work_(std::move(total_work)) {}
  Kind kind_;
  halvern_types::Tip tip_;
  Work total_work_;
};

}  // namespace halvern::net::peer
