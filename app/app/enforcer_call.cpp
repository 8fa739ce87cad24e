/*
 * Builds the error for an enforcer call that ran out of time, and waits under the same time limit
 * until the node holds the ancestry of an L1 block.
 */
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

boost::asio::awaitable<void> require_mainchain_ancestry(const App& app, proto::MainBlockHash main_block, Error unknown) {
  auto request = app.node->request_mainchain_ancestor_infos(main_block);
  bool known = false;
  try {
    known = co_await platform::async::timeout(*app.timing.clock, app.timing.enforcer_call_timeout, std::move(request));
  } catch (const platform::async::TimedOut&) {
    std::throw_with_nested(std::move(unknown));
  }
  // Both failures throw the caller's `unknown`: here with no cause beneath it, after a time-out
  // nested over TimedOut. Only one of the two paths runs, so it is moved from once.
  if (!known) throw std::move(unknown);
}

}  // namespace quorvel_node::app
