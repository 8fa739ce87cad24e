#include "app/app/enforcer_call.hpp"

#include "platform/error/nest.hpp"

namespace quorvel_node::app {

EnforcerCallExpired::EnforcerCallExpired(Expiry expiry)
    : platform::Error(expiry == Expiry::NothingDone
                          ? "deadline has elapsed"
                          : "deadline has elapsed; the outcome is unknown: check the L1 wallet before trying again") {}

namespace detail {
void throw_expired(Expiry expiry) {
  const EnforcerCallExpired expired(expiry);
  platform::throw_nested_over(Error::vesk_mainchain(expired), expired);
}
}  // namespace detail

}  // namespace quorvel_node::app
