#include "app/app/enforcer_call.hpp"

namespace quorvel_node::app {

EnforcerCallExpired::EnforcerCallExpired(Expiry expiry)
    : platform::Error(expiry == Expiry::NothingDone
                          ? "deadline has elapsed"
                          : "deadline has elapsed; the outcome is unknown: check the L1 wallet before trying again") {}

namespace detail {
void throw_expired(Expiry expiry) {
  try {
    throw EnforcerCallExpired(expiry);
  } catch (const EnforcerCallExpired& e) {
    std::throw_with_nested(Error::vesk_mainchain(e));
  }
}
}  // namespace detail

}  // namespace quorvel_node::app
