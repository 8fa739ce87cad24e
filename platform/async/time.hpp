// Time for tasks: clocks, sleeps, time-outs and intervals. Code that waits takes a `Clock` so
// that tests can drive time by hand (`ManualClock`) instead of waiting.
#pragma once

#include "platform/async/channel.hpp"
#include "platform/async/park.hpp"
#include "platform/error/error.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <memory>
#include <vector>

namespace platform::async {

namespace asio = boost::asio;

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Completes once the clock has reached `deadline` (at once if it has); honours cancellation.
  virtual asio::awaitable<void> sleep_until(TimePoint deadline) = 0;
  asio::awaitable<void> sleep(Duration duration) { return sleep_until(now() + duration); }
};

// The monotonic clock of the machine, with Asio timers.
std::shared_ptr<Clock> steady_clock();

// A clock that moves only when told to. Sleepers whose deadline is reached are resumed on their
// own executors; run those to see the effect.
class ManualClock : public Clock {
 public:
  TimePoint now() const override;
  asio::awaitable<void> sleep_until(TimePoint deadline) override;
  // Moves the clock forward by `duration` and wakes the sleepers that are due.
  void advance(Duration duration);
  // Sleepers still waiting.
  std::size_t sleepers() const;

 private:
  struct Sleeper {
    TimePoint deadline;
    std::shared_ptr<detail::Parked> parked;
  };
  mutable std::mutex mutex_;
  TimePoint now_{};
  std::vector<Sleeper> sleepers_;
};

// A body that did not finish before its time-out.
class TimedOut : public platform::Error {
 public:
  TimedOut();
};

namespace detail {

template <class T>
asio::awaitable<std::optional<std::conditional_t<std::is_void_v<T>, Unit, T>>> settle_body(asio::awaitable<T> body) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(body);
    co_return Unit{};
  } else {
    co_return co_await std::move(body);
  }
}

}  // namespace detail

// Whether `error` is the operation_aborted of a cancelled wait (a task that was aborted).
bool is_aborted(const std::exception_ptr& error);

// Runs `body`; when it has not ended after `duration` it is cancelled and TimedOut is thrown.
// A body that completes although the time is up keeps its result: whatever it took (a channel
// value, permits) is never dropped by the time-out.
template <class T>
asio::awaitable<T> timeout(Clock& clock, Duration duration, asio::awaitable<T> body) {
  auto executor = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, detail::settle_body(std::move(body)), asio::deferred),
      asio::co_spawn(executor, clock.sleep(duration), asio::deferred));
  auto op = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto [order, body_error, value, timer_error] = co_await std::move(op);
  (void)order;
  if (!body_error) {
    if constexpr (std::is_void_v<T>) {
      co_return;
    } else {
      co_return std::move(*value);
    }
  }
  if (!timer_error && is_aborted(body_error)) throw TimedOut();
  std::rethrow_exception(body_error);
}

// Ticks at once, then every `period` after the first tick. Ticks that were missed (the consumer
// was slow) are delivered back to back until the schedule is caught up.
class Interval {
 public:
  Interval(std::shared_ptr<Clock> clock, Duration period);
  // Waits for the next tick; returns its scheduled time. A cancelled wait consumes no tick.
  asio::awaitable<TimePoint> next();

 private:
  std::shared_ptr<Clock> clock_;
  Duration period_;
  TimePoint next_;
};

}  // namespace platform::async
