/*
 * Checks that a join set yields results in the order tasks finish, turns failures into items, and
 * aborts its tasks when the receiver is dropped. The fixture's tests drive one io_context by hand
 * and sleep on a ManualClock, so a task finishes only when the test advances the clock and runs to
 * idle. The last test runs blocking jobs on a real Runtime.
 */
#include "platform/async/join_set.hpp"

#include "platform/async/time.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace platform::async::join_set {
namespace {

using namespace std::chrono_literals;
using async::ManualClock;

// value() rethrows the error a task ended with. JoinError is caught first, so aborted and panicked
// tasks show their bare text, while a task's own exception gets the "error: " prefix.
std::string show(Item<int>& item) {
  try {
    return std::to_string(item.value());
  } catch (const async::JoinError& e) {
    return e.text();
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

asio::awaitable<int> after(async::Clock& clock, async::Duration delay, int value) {
  co_await clock.sleep(delay);
  co_return value;
}

// Loops without an exit, as the stream never ends; tests look at `got` after going idle instead of
// waiting for this to finish.
asio::awaitable<void> consume(Receiver<int>& rx, std::vector<std::string>& got) {
  for (;;) {
    auto item = co_await rx.next();
    got.push_back(show(item));
  }
}

class JoinSetTest : public ::testing::Test {
 protected:
  asio::io_context ctx;
  std::shared_ptr<async::BlockingPool> pool = std::make_shared<async::BlockingPool>(1);
  // Must stay declared after ctx and pool: members are initialised in declaration order, and this
  // one is built from both.
  async::Handle runtime{ctx.get_executor(), pool};
  ManualClock clock;
  std::vector<std::string> got;
};

TEST_F(JoinSetTest, ResultsArriveInCompletionOrderAndAnEmptySetWaitsForItsFirstSpawn) {
  auto [spawner, rx] = make<int>(runtime);
  auto consumer = async::spawn(ctx.get_executor(), consume(rx, got));
  async::run_until_idle(ctx);
  EXPECT_TRUE(got.empty());  // nothing ready in an empty set
  // Spawned first but due last, so completion order (2 at 5 s, 1 at 10 s) differs from spawn
  // order.
  spawner.spawn(after(clock, 10s, 1));
  spawner.spawn(after(clock, 5s, 2));
  async::run_until_idle(ctx);
  EXPECT_TRUE(got.empty());
  clock.advance(5s);
  async::run_until_idle(ctx);
  EXPECT_EQ(got, std::vector<std::string>{"2"});
  clock.advance(5s);
  async::run_until_idle(ctx);
  EXPECT_EQ(got, (std::vector<std::string>{"2", "1"}));
}

TEST_F(JoinSetTest, FailedPanickedAndAbortedTasksYieldErrorItemsAndTheStreamGoesOn) {
  auto [spawner, rx] = make<int>(runtime);
  auto consumer = async::spawn(ctx.get_executor(), consume(rx, got));
  auto sleeper = spawner.spawn(after(clock, 600s, 1));
  ASSERT_TRUE(sleeper.has_value());
  spawner.spawn([]() -> asio::awaitable<int> {
    throw std::runtime_error("send failed");
    // Never reached, but it makes the lambda a coroutine. Without it the throw would happen in the
    // test body, before spawn is called.
    co_return 0;
  }());
  async::run_until_idle(ctx);
  spawner.spawn([]() -> asio::awaitable<int> {
    platform::fatal("header should exist");
    co_return 0;
  }());
  async::run_until_idle(ctx);
  // The sleeper is still suspended, as the clock has not moved; the abort must appear as an item
  // of its own.
  sleeper->abort();
  async::run_until_idle(ctx);
  spawner.spawn(after(clock, 0s, 4));
  async::run_until_idle(ctx);
  EXPECT_EQ(got, (std::vector<std::string>{"error: send failed", "task panicked: header should exist",
                                           "task was cancelled", "4"}));
}

TEST_F(JoinSetTest, DroppingTheReceiverAbortsItsTasksAndLaterSpawnsRunNothing) {
  auto [spawner, rx] = make<int>(runtime);
  auto finished = std::make_shared<int>(0);
  auto counted = [](async::Clock& clock, std::shared_ptr<int> finished) -> asio::awaitable<int> {
    co_await clock.sleep(60s);
    ++*finished;
    co_return 0;
  };
  spawner.spawn(counted(clock, finished));
  spawner.spawn(counted(clock, finished));
  // Both tasks have to reach their sleep first, so that the drop aborts suspended tasks and not
  // unstarted ones.
  async::run_until_idle(ctx);
  EXPECT_EQ(clock.sleepers(), 2u);
  { auto gone = std::move(rx); }
  async::run_until_idle(ctx);
  EXPECT_EQ(clock.sleepers(), 0u);
  bool ran = false;
  // An asio awaitable starts suspended, so calling the lambda does not set `ran`; only running the
  // task would.
  auto late = spawner.spawn([](bool& ran) -> asio::awaitable<int> {
    ran = true;
    co_return 1;
  }(ran));
  EXPECT_FALSE(late.has_value());
  EXPECT_FALSE(spawner.spawn_blocking([] { return 1; }).has_value());
  // Passes the tasks' deadline: had either survived the abort, it would now raise `finished`.
  clock.advance(60s);
  async::run_until_idle(ctx);
  EXPECT_FALSE(ran);
  EXPECT_EQ(*finished, 0);
}

TEST(JoinSetThreads, BlockingJobsJoinTheStream) {
  async::Runtime rt(2, 2);
  auto [spawner, rx] = make<int>(rt.handle());
  for (int i = 0; i < 10; ++i) spawner.spawn_blocking([i] { return i; });
  int sum = rt.block_on([](Receiver<int>& rx) -> asio::awaitable<int> {
    int sum = 0;
    // Reads exactly ten times, since an eleventh next() would wait forever. Jobs may finish in any
    // order, so only the sum of 0 to 9 is compared.
    for (int i = 0; i < 10; ++i) sum += (co_await rx.next()).value();
    co_return sum;
  }(rx));
  EXPECT_EQ(sum, 45);
}

}  // namespace
}  // namespace platform::async::join_set
