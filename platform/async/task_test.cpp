/*
 * Follows tasks from spawn to the outcome that join() delivers: a value, the task's own exception,
 * a cancellation or a panic. Coroutines write into variables of the test through references, and
 * run_until_idle() must run before a spawn, an abort or a clock step shows any effect. The last
 * test drops handles while tasks run on a threaded runtime.
 */
#include "platform/async/task.hpp"

#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/time.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace platform::async {
namespace {

using namespace std::chrono_literals;

// Coroutine lambdas below take what they use as parameters: captures live in the lambda object,
// which is gone by the time the coroutine resumes.

struct Marker {
  // Points to a flag in the test, because the marker itself dies with the coroutine's locals.
  bool* dropped;
  ~Marker() { *dropped = true; }
};

class TaskTest : public ::testing::Test {
 protected:
  asio::io_context ctx;
  ManualClock clock;
};

TEST_F(TaskTest, JoinYieldsTheValueOrTheTasksOwnError) {
  auto value = spawn(ctx.get_executor(), []() -> asio::awaitable<int> { co_return 7; }());
  auto failing = spawn(ctx.get_executor(), []() -> asio::awaitable<int> {
    // The unreachable co_return below makes this lambda a coroutine; the throw therefore happens
    // inside the task and not while spawn's argument is evaluated.
    throw std::runtime_error("boom");
    co_return 0;
  }());
  std::optional<int> got;
  std::string error;
  auto joiner = spawn(ctx.get_executor(),
                      [](JoinHandle<int>& value, JoinHandle<int>& failing, std::optional<int>& got,
                         std::string& error) -> asio::awaitable<void> {
                        got = co_await value.join();
                        try {
                          // No abort was requested, so the exception keeps its own type instead of
                          // becoming a JoinError.
                          co_await failing.join();
                        } catch (const std::runtime_error& e) {
                          error = e.what();
                        }
                      }(value, failing, got, error));
  run_until_idle(ctx);
  EXPECT_EQ(got, 7);
  EXPECT_EQ(error, "boom");
  EXPECT_TRUE(joiner.is_finished());
}

TEST_F(TaskTest, DroppingTheHandleCancelsAtTheNextSuspensionPoint) {
  bool dropped = false;
  bool passed_sleep = false;
  int steps = 0;
  {
    auto task = spawn(ctx.get_executor(),
                      [](Clock& clock, bool& dropped, bool& passed, int& steps) -> asio::awaitable<void> {
                        Marker marker{&dropped};
                        ++steps;  // runs before the first suspension
                        co_await clock.sleep(5s);
                        passed = true;
                      }(clock, dropped, passed_sleep, steps));
    // Brings the task to its sleep before the scope ends, so that dropping the handle meets a
    // registered sleeper.
    run_until_idle(ctx);
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(clock.sleepers(), 1u);
  }
  // The destructor has just posted the abort; the sleep is withdrawn and the locals are destroyed
  // during this run.
  run_until_idle(ctx);
  EXPECT_TRUE(dropped);
  EXPECT_FALSE(passed_sleep);
  EXPECT_EQ(clock.sleepers(), 0u);  // the wait was withdrawn, not left behind
}

asio::awaitable<void> collect_join_error(JoinHandle<void>& task, std::vector<std::string>& errors) {
  try {
    co_await task.join();
  } catch (const JoinError& e) {
    errors.push_back(e.text() + (e.is_cancelled() ? " [cancelled]" : " [panic]"));
  }
}

TEST_F(TaskTest, AbortedAndPanickedTasksEndWithAJoinError) {
  auto sleeper = spawn(ctx.get_executor(), [](Clock& clock) -> asio::awaitable<void> {
    co_await clock.sleep(60s);
  }(clock));
  auto panicking = spawn(ctx.get_executor(), []() -> asio::awaitable<void> {
    platform::fatal("utxo should exist");
    co_return;
  }());
  std::vector<std::string> errors;
  // The panic is collected in a run of its own, before the sleeper is even aborted, which fixes
  // the order of the two messages.
  auto j1 = spawn(ctx.get_executor(), collect_join_error(panicking, errors));
  run_until_idle(ctx);
  auto j2 = spawn(ctx.get_executor(), collect_join_error(sleeper, errors));
  run_until_idle(ctx);
  // The abort handle does not own the task; sleeper stays alive, so j2 can still receive the
  // outcome.
  sleeper.abort_handle().abort();
  run_until_idle(ctx);
  EXPECT_EQ(errors, (std::vector<std::string>{"task panicked: utxo should exist [panic]",
                                              "task was cancelled [cancelled]"}));
}

TEST_F(TaskTest, ATimedOutJoinLeavesTheTaskRunningAndJoinableLater) {
  auto [tx, rx] = oneshot<int>();
  auto worker = spawn(ctx.get_executor(), [](OneshotReceiver<int> rx) -> asio::awaitable<int> {
    auto v = co_await rx.recv();
    // A result of -1 would mean that the sender went away without sending.
    co_return v.value_or(-1);
  }(std::move(rx)));
  std::vector<std::string> seen;
  auto joiner = spawn(ctx.get_executor(),
                      [](Clock& clock, JoinHandle<int>& worker, std::vector<std::string>& seen) -> asio::awaitable<void> {
                        try {
                          // The timeout cancels this wait, not the worker. The outcome has not
                          // been taken, so the join further down can still receive it.
                          co_await timeout(clock, 5s, worker.join());
                        } catch (const TimedOut& e) {
                          seen.push_back(e.text());
                        }
                        seen.push_back(std::to_string(co_await worker.join()));
                      }(clock, worker, seen));
  run_until_idle(ctx);
  clock.advance(5s);
  run_until_idle(ctx);
  // The clock is past the deadline, but the second join is still waiting for the value sent below.
  EXPECT_EQ(seen, std::vector<std::string>{"deadline has elapsed"});
  EXPECT_FALSE(worker.is_finished());
  EXPECT_TRUE(std::move(tx).send(9).sent());
  run_until_idle(ctx);
  EXPECT_EQ(seen, (std::vector<std::string>{"deadline has elapsed", "9"}));
}

TEST(TaskThreads, HandlesDroppedOnOtherThreadsCancelTheirTasks) {
  Runtime runtime(4, 2);
  // Atomic because tasks on different threads increment it.
  std::atomic<int> cancelled{0};
  for (int round = 0; round < 50; ++round) {
    std::vector<JoinHandle<void>> tasks;
    for (int i = 0; i < 8; ++i) {
      tasks.push_back(spawn(runtime.executor(), [](std::atomic<int>& cancelled) -> asio::awaitable<void> {
        try {
          // An hour is far longer than the test, so in practice a cancellation is what ends the
          // sleep.
          co_await steady_clock()->sleep(1h);
        } catch (const boost::system::system_error&) {
          ++cancelled;
          // Rethrown so that the task itself ends as cancelled rather than with success.
          throw;
        }
      }(cancelled)));
    }
    // Drops eight handles from the test's own thread. Some tasks may not have reached their sleep
    // yet; the abort then cancels the next operation they start.
    tasks.clear();
  }
  // 50 rounds of 8 tasks make 400. Cancellations arrive on other threads, so the count is polled;
  // a lost one would show as a test that never ends.
  runtime.block_on([](std::atomic<int>& cancelled) -> asio::awaitable<void> {
    while (cancelled.load() < 400) co_await steady_clock()->sleep(1ms);
  }(cancelled));
  EXPECT_EQ(cancelled.load(), 400);
}

}  // namespace
}  // namespace platform::async
