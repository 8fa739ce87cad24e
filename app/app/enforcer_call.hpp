// The bound on every enforcer call the application makes: a call that has not answered after
// `Timing::enforcer_call_timeout` is cancelled and fails as VeskMainchain over "deadline has
// elapsed". For a call that may have changed the L1 wallet (a deposit, a posted game entry) the
// text adds that the outcome is unknown, so that nobody pays twice by trying again at once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <type_traits>
#include <utility>

#include "app/app/app.hpp"
#include "app/app/error.hpp"
#include "lib/types/proto/error.hpp"
#include "platform/async/time.hpp"

namespace quorvel_node::app {

// What a call that ran out of time may have done.
enum class Expiry {
  NothingDone,     // a read or a request that makes nothing on L1
  OutcomeUnknown,  // the enforcer may have made and sent an L1 transaction
};

// The cause of a VeskMainchain error for an expired call.
class EnforcerCallExpired : public platform::Error {
 public:
  // "deadline has elapsed", with the advice to check the L1 wallet for OutcomeUnknown.
  explicit EnforcerCallExpired(Expiry expiry);
};

namespace detail {
// Inside a catch block of TimedOut: throws VeskMainchain over EnforcerCallExpired.
[[noreturn]] void throw_expired(Expiry expiry);
}  // namespace detail

// Runs the enforcer call `call` bounded by `timing`. Throws Error: VeskMainchain over the
// client's error or over EnforcerCallExpired.
template <class T>
boost::asio::awaitable<T> bounded_enforcer_call(Timing timing, boost::asio::awaitable<T> call, Expiry expiry) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await platform::async::timeout(*timing.clock, timing.enforcer_call_timeout, std::move(call));
      co_return;
    } else {
      co_return co_await platform::async::timeout(*timing.clock, timing.enforcer_call_timeout, std::move(call));
    }
  } catch (const platform::async::TimedOut&) {
    detail::throw_expired(expiry);
  } catch (const halvern::types::proto::Error& e) {
    std::throw_with_nested(Error::vesk_mainchain(e));
  }
}

// Waits until the node holds the ancestry of L1 block `main_block`, which its mainchain task
// fetches when it is missing. The task answers between its runs against the enforcer, and never
// while the enforcer keeps failing them, so the wait is bounded like an enforcer call. Throws
// `unknown` when the enforcer does not know the block, and `unknown` over TimedOut when the time
// ran out.
boost::asio::awaitable<void> require_mainchain_ancestry(const App& app, proto::MainBlockHash main_block, Error unknown);

}  // namespace quorvel_node::app
