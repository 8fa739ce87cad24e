/*
 * Checks the locks by the order in which coroutines get through them. Most tests are
 * single-threaded: run_until_idle() lets tasks go on until they wait, and clock.advance() ends the
 * sleeps during which they hold a lock. Tasks append to a shared vector after acquiring, so its
 * contents show who was served and when. The last test runs real threads instead.
 */
#include "platform/async/sync.hpp"

#include "platform/async/runtime.hpp"
#include "platform/async/test_support.hpp"
#include "platform/async/time.hpp"

#include <gtest/gtest.h>

namespace platform::async {
namespace {

using namespace std::chrono_literals;

class SyncTest : public testing::AsyncTest {
 protected:
  std::vector<std::string> log;
};

// Takes `n` permits, notes it, holds them until `hold` has passed on the clock.
asio::awaitable<void> take(Semaphore& sem, std::size_t n, std::string name, std::vector<std::string>& log,
                           Clock& clock, Duration hold) {
  // The permit is a local of the coroutine, so it goes back when the sleep ends and the coroutine
  // finishes.
  auto permit = co_await sem.acquire(n);
  log.push_back(name);
  co_await clock.sleep(hold);
}

TEST_F(SyncTest, SemaphoreServesWaitersInOrderAndReturnsPermitsOnDrop) {
  Semaphore sem(3);
  auto a = start(take(sem, 2, "a", log, clock, 10s));
  auto big = start(take(sem, 3, "big", log, clock, 10s));     // must wait for a
  auto small = start(take(sem, 1, "small", log, clock, 10s)); // fits, but queued behind big
  run_until_idle(ctx);
  EXPECT_EQ(log, std::vector<std::string>{"a"});
  // 3 permits less the 2 held by a. The free one would suit small, but big is ahead of it and
  // needs 3.
  EXPECT_EQ(sem.available(), 1u);
  EXPECT_FALSE(sem.try_acquire(1).has_value());  // waiters come first
  // Returning 2 makes 3 free, and big takes them all, so small has to wait another 10s.
  clock.advance(10s);
  run_until_idle(ctx);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "big"}));
  clock.advance(10s);
  run_until_idle(ctx);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "big", "small"}));
  clock.advance(10s);
  run_until_idle(ctx);
  EXPECT_EQ(sem.available(), 3u);
}

TEST_F(SyncTest, ACancelledWaiterTakesNothingAndUnblocksThoseBehindIt) {
  Semaphore sem(2);
  auto holder = start(take(sem, 1, "holder", log, clock, 60s));
  auto big = start(take(sem, 2, "big", log, clock, 0s));
  auto small = start(take(sem, 1, "small", log, clock, 60s));
  run_until_idle(ctx);
  EXPECT_EQ(log, std::vector<std::string>{"holder"});
  // Aborting posts the cancellation to the task's strand, so the context must run before big
  // leaves the queue.
  big.abort();
  run_until_idle(ctx);
  EXPECT_EQ(log, (std::vector<std::string>{"holder", "small"}));
  // holder and small have 1 each of the 2 permits, and big has kept none.
  EXPECT_EQ(sem.available(), 0u);
  clock.advance(60s);
  run_until_idle(ctx);
  EXPECT_EQ(sem.available(), 2u);
}

asio::awaitable<void> increment_slowly(Mutex<int>& m, Clock& clock, std::vector<int>& seen) {
  auto guard = co_await m.lock();
  // Read before the sleep and written back after it: without exclusion the three tasks would all
  // read 0 and all store 1.
  int before = *guard;
  co_await clock.sleep(1s);  // held across a suspension
  *guard = before + 1;
  seen.push_back(*guard);
}

TEST_F(SyncTest, MutexKeepsAccessExclusiveAcrossSuspensions) {
  Mutex<int> m(0);
  std::vector<int> seen;
  std::vector<JoinHandle<void>> tasks;
  for (int i = 0; i < 3; ++i) tasks.push_back(start(increment_slowly(m, clock, seen)));
  // Each round lets the next task lock and fall asleep, then ends that sleep. The last task still
  // has to wake after the loop, hence the extra run.
  for (int i = 0; i < 3; ++i) {
    run_until_idle(ctx);
    clock.advance(1s);
  }
  run_until_idle(ctx);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

asio::awaitable<void> reader(RwLock<int>& lock, std::string name, std::vector<std::string>& log, Clock& clock) {
  auto guard = co_await lock.read();
  log.push_back(name);
  co_await clock.sleep(1s);
}

asio::awaitable<void> writer(RwLock<int>& lock, std::vector<std::string>& log, Clock& clock) {
  auto guard = co_await lock.write();
  log.push_back("w");
  *guard += 1;
  co_await clock.sleep(1s);
}

TEST_F(SyncTest, RwLockSharesReadersAndAQueuedWriterHoldsBackLaterReaders) {
  RwLock<int> lock(0);
  auto r1 = start(reader(lock, "r1", log, clock));
  auto r2 = start(reader(lock, "r2", log, clock));
  auto w = start(writer(lock, log, clock));
  auto r3 = start(reader(lock, "r3", log, clock));
  run_until_idle(ctx);
  EXPECT_EQ(log, (std::vector<std::string>{"r1", "r2"}));
  // Readers take one permit each and a writer takes the whole 2^30, so many permits are free here;
  // the queued writer alone makes this fail.
  EXPECT_FALSE(lock.try_read().has_value());
  clock.advance(1s);
  run_until_idle(ctx);
  EXPECT_EQ(log, (std::vector<std::string>{"r1", "r2", "w"}));
  clock.advance(1s);
  run_until_idle(ctx);
  EXPECT_EQ(log, (std::vector<std::string>{"r1", "r2", "w", "r3"}));
  clock.advance(1s);
  run_until_idle(ctx);
  // The guard is a temporary that dies with this statement, which leaves the lock free for the
  // read below.
  ASSERT_TRUE(lock.try_write().has_value());
  EXPECT_EQ(**lock.try_read(), 1);
}

TEST(SyncThreads, MutexUnderContention) {
  Runtime runtime(4, 1);
  Mutex<long> m(0);
  std::vector<JoinHandle<void>> tasks;
  for (int t = 0; t < 16; ++t) {
    // The mutex is a parameter, not a capture, because the lambda object is gone when the
    // coroutine resumes.
    tasks.push_back(spawn(runtime.executor(), [](Mutex<long>& m) -> asio::awaitable<void> {
      for (int i = 0; i < 200; ++i) {
        auto guard = co_await m.lock();
        long v = *guard;
        // Yields between the read and the write while the guard is held, giving other tasks the
        // chance to lose an increment if the lock let them in.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        *guard = v + 1;
      }
    }(m)));
  }
  // Every task is joined before the total is read, so try_lock() finds the mutex free and its
  // result can be dereferenced.
  runtime.block_on([](std::vector<JoinHandle<void>>& tasks) -> asio::awaitable<void> {
    for (auto& t : tasks) co_await t.join();
  }(tasks));
  EXPECT_EQ(**m.try_lock(), 16 * 200);
}

}  // namespace
}  // namespace platform::async
