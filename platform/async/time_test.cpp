/*
 * Drives intervals and time-outs through tasks spawned on an io_context. The interval tests move a
 * manual clock by hand, then drain the context so that woken sleepers have run before the next
 * check. The last test waits on the real clock and lets the context run until no work is left.
 */
#include "platform/async/time.hpp"

#include "platform/async/runtime.hpp"

#include <gtest/gtest.h>

namespace platform::async {
namespace {

using namespace std::chrono_literals;

// Never returns. Each tick is stored as its scheduled time relative to `start`, so a tick
// delivered late still records the time it was due.
asio::awaitable<void> count_ticks(Interval& interval, std::vector<Duration>& ticks, TimePoint start) {
  for (;;) ticks.push_back(co_await interval.next() - start);
}

TEST(IntervalTest, FiresAtOnceThenEveryPeriodAndCatchesUpMissedTicks) {
  asio::io_context ctx;
  auto clock = std::make_shared<ManualClock>();
  const TimePoint start = clock->now();
  Interval interval(clock, 5s);
  std::vector<Duration> ticks;
  auto task = spawn(ctx.get_executor(), count_ticks(interval, ticks, start));
  run_until_idle(ctx);
  EXPECT_EQ(ticks, (std::vector<Duration>{0s}));
  clock->advance(4s);
  run_until_idle(ctx);
  EXPECT_EQ(ticks.size(), 1u);
  clock->advance(1s);
  run_until_idle(ctx);
  EXPECT_EQ(ticks, (std::vector<Duration>{0s, 5s}));
  clock->advance(17s);  // now 22 s: the ticks of 10, 15 and 20 s come back to back
  run_until_idle(ctx);
  EXPECT_EQ(ticks, (std::vector<Duration>{0s, 5s, 10s, 15s, 20s}));
  clock->advance(3s);
  run_until_idle(ctx);
  EXPECT_EQ(ticks.back(), 25s);
}

TEST(IntervalTest, ACancelledWaitConsumesNoTick) {
  asio::io_context ctx;
  auto clock = std::make_shared<ManualClock>();
  Interval interval(clock, 600s);
  std::vector<std::string> seen;
  // The references are parameters, not captures: parameters live in the coroutine frame, while
  // captures would die with the lambda object at the end of this statement.
  auto task = spawn(ctx.get_executor(), [](Interval& interval, Clock& clock, std::vector<std::string>& seen)
                                            -> asio::awaitable<void> {
    co_await interval.next();
    try {
      co_await timeout(clock, 60s, interval.next());
    } catch (const TimedOut&) {
      seen.push_back("timeout");
    }
    // Waits for the same tick as the wait that timed out, due at 600 s: 60 + 539 = 599 s is still
    // too early, one second more is enough.
    co_await interval.next();
    seen.push_back("tick");
  }(interval, *clock, seen));
  run_until_idle(ctx);
  clock->advance(60s);
  run_until_idle(ctx);
  EXPECT_EQ(seen, std::vector<std::string>{"timeout"});
  clock->advance(539s);
  run_until_idle(ctx);
  EXPECT_EQ(seen.size(), 1u);
  clock->advance(1s);
  run_until_idle(ctx);
  EXPECT_EQ(seen, (std::vector<std::string>{"timeout", "tick"}));
}

TEST(SteadyClockTest, SleepsAndTimesOutOnRealTimers) {
  asio::io_context ctx;
  auto clock = steady_clock();
  std::string result;
  auto task = spawn(ctx.get_executor(), [](Clock& clock, std::string& result) -> asio::awaitable<void> {
    co_await clock.sleep(1ms);
    try {
      co_await timeout(clock, 1ms, clock.sleep(1h));
    } catch (const TimedOut& e) {
      result = e.text();
    }
    // Here the body wins, so the one-hour timer has to be cancelled, or run() below would not
    // return for an hour.
    co_await timeout(clock, 1h, clock.sleep(1ms));
  }(*clock, result));
  ctx.run();
  EXPECT_EQ(result, "deadline has elapsed");
  EXPECT_TRUE(task.is_finished());
}

}  // namespace
}  // namespace platform::async
