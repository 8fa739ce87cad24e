/*
 * Provides a real clock over an Asio timer, a manual clock that moves when told to, and an
 * interval that ticks on either. Sleepers on the manual clock park in a list under its mutex;
 * advance() moves the time, takes out those that are due and wakes them after unlocking.
 */
#include "platform/async/time.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace platform::async {
namespace {

class SteadyClock : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  asio::awaitable<void> sleep_until(TimePoint deadline) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

}  // namespace

std::shared_ptr<Clock> steady_clock() {
  // Built on the first call, once even when threads race for it, and then shared by all callers.
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

void ManualClock::advance(Duration duration) {
  std::vector<std::shared_ptr<detail::Parked>> due;
  {
    std::lock_guard lock(mutex_);
    now_ += duration;
    // Puts sleepers that must go on waiting in front. A deadline equal to the new time is due:
    // moving from 0s to 5s wakes a 5s sleeper and keeps an 8s one. The partition is not stable, so
    // sleepers due together wake in no fixed order.
    auto split = std::partition(sleepers_.begin(), sleepers_.end(),
                                [this](const Sleeper& s) { return s.deadline > now_; });
    for (auto it = split; it != sleepers_.end(); ++it) due.push_back(std::move(it->parked));
    sleepers_.erase(split, sleepers_.end());
  }
  for (auto& p : due) p->wake();
}

asio::awaitable<void> ManualClock::sleep_until(TimePoint deadline) {
  // The clock outlives its sleepers (callers hold it while they wait).
  while (now() < deadline) {
    auto wait = detail::park(
        [this, deadline](const std::shared_ptr<detail::Parked>& p) {
          std::lock_guard lock(mutex_);
          // Looks at the time again under the lock, since an advance() after the loop's test would
          // have found no entry to wake.
          if (now_ >= deadline) return false;
          sleepers_.push_back({deadline, p});
          return true;
        },
        [this](const std::shared_ptr<detail::Parked>& p) {
          std::lock_guard lock(mutex_);
          // Matched by identity, as several sleepers may share a deadline.
          std::erase_if(sleepers_, [&](const Sleeper& s) { return s.parked == p; });
          return true;
        });
    co_await std::move(wait);
    if (detail::cancelled(co_await asio::this_coro::cancellation_state)) detail::throw_aborted();
  }
}

// The error must not be null, because rethrowing a null pointer is undefined.
bool is_aborted(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

TimedOut::TimedOut() : Error("deadline has elapsed") {}

Interval::Interval(std::shared_ptr<Clock> clock, Duration period)
    : clock_(std::move(clock)), period_(period), next_(clock_->now()) {}

asio::awaitable<TimePoint> Interval::next() {
  const TimePoint tick = next_;
  co_await clock_->sleep_until(tick);
  // Counts from the planned tick, not the current time, so late callers catch up. With a 1s period
  // from 0s and a first call at 3.5s, ticks 0, 1, 2 and 3 return without waiting. A sleep that
  // throws leaves next_ unchanged.
  next_ = tick + period_;
  co_return tick;
}

}  // namespace platform::async
