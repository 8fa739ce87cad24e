// Time for tasks: clocks, sleeps, time-outs and intervals. Code that waits takes a `Clock` so
// that tests can drive time by hand (`ManualClock`) instead of waiting.
#pragma once

#include "platform/async/park.hpp"
#include "platform/error/error.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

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

// "deadline has elapsed"
class TimedOut : public platform::Error {
 public:
  TimedOut();
};

// Runs `body`; when it has not ended after `duration` it is cancelled and TimedOut is thrown.
template <class T>
asio::awaitable<T> timeout(Clock& clock, Duration duration, asio::awaitable<T> body) {
  using namespace asio::experimental::awaitable_operators;
  auto result = co_await (std::move(body) || clock.sleep(duration));
  if (result.index() == 1) throw TimedOut();
  if constexpr (!std::is_void_v<T>) co_return std::move(std::get<0>(result));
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
