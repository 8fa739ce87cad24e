#include "platform/async/runtime.hpp"

#include "platform/async/channel.hpp"
#include "platform/async/eventually.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <future>
#include <stdexcept>

namespace platform::async {
namespace {

TEST(RuntimeTest, BlockingJobsRunOffTheWorkersAndReportResultsOrErrors) {
  Runtime runtime(2, 2);
  auto handle = runtime.handle();
  auto caller = std::this_thread::get_id();
  auto ok = handle.spawn_blocking([] { return std::this_thread::get_id(); });
  auto failing = handle.spawn_blocking([]() -> int { throw std::runtime_error("disk full"); });
  auto broken = handle.spawn_blocking([] { platform::fatal("record should exist"); });
  auto [where, error, panic] = runtime.block_on(
      [](JoinHandle<std::thread::id>& ok, JoinHandle<int>& failing,
         JoinHandle<void>& broken) -> asio::awaitable<std::tuple<std::thread::id, std::string, std::string>> {
        auto id = co_await ok.join();
        std::string error, panic;
        try {
          co_await failing.join();
        } catch (const std::runtime_error& e) {
          error = e.what();
        }
        try {
          co_await broken.join();
        } catch (const JoinError& e) {
          panic = e.text();
        }
        co_return std::make_tuple(id, error, panic);
      }(ok, failing, broken));
  EXPECT_NE(where, caller);
  EXPECT_EQ(error, "disk full");
  EXPECT_EQ(panic, "task panicked: record should exist");
}

TEST(RuntimeTest, AnAbandonedBlockingJobThatHasNotStartedNeverRuns) {
  Runtime runtime(1, 1);
  auto handle = runtime.handle();
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<bool> started{false};
  std::atomic<bool> second_ran{false};
  auto first = handle.spawn_blocking([gate, &started] {
    started = true;
    gate.wait();
  });
  while (!started) std::this_thread::yield();
  {
    auto second = handle.spawn_blocking([&second_ran] { second_ran = true; });
    // The only pool thread is busy; dropping the handle abandons the queued job.
    runtime.block_on([]() -> asio::awaitable<void> { co_return; }());
  }
  runtime.block_on([]() -> asio::awaitable<void> { co_return; }());
  release.set_value();
  runtime.block_on([](JoinHandle<void>& first) -> asio::awaitable<void> { co_await first.join(); }(first));
  auto third = handle.spawn_blocking([] { return 3; });
  EXPECT_EQ(runtime.block_on([](JoinHandle<int>& t) -> asio::awaitable<int> { co_return co_await t.join(); }(third)), 3);
  EXPECT_FALSE(second_ran);
}

// A job's captures may hold what its release tears down on the run time's loop (a window's job
// can hold the last reference to the node, whose sockets and timers belong to the loop). The run
// time waits for its blocking jobs to end and be released before its loop goes, even when a
// handle keeps the pool alive.
TEST(RuntimeTest, ItsEndWaitsForTheBlockingJobsEvenWhenAHandleOutlivesIt) {
  auto runtime = std::make_unique<Runtime>(1, 1);
  auto handle = runtime->handle();
  auto& loop = static_cast<asio::io_context&>(runtime->executor().context());
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> started{false};
  std::atomic<bool> released{false};
  {
    std::shared_ptr<void> held(nullptr, [&released](void*) { released = true; });
    auto job = handle.spawn_blocking([held, gate, &started] {
      started = true;
      gate.wait();
    });
    ASSERT_TRUE(testing::eventually([&] { return started.load(); }));
  }
  std::atomic<bool> ended{false};
  std::thread ending([&] {
    runtime.reset();
    ended = true;
  });
  // Once the run time has begun to end (its loop stopped), it still waits for the job.
  EXPECT_TRUE(testing::eventually([&] { return loop.stopped(); }));
  EXPECT_FALSE(ended);
  EXPECT_FALSE(released);
  release.set_value();
  ending.join();
  EXPECT_TRUE(released);
}

TEST(RuntimeTest, PinnedTasksAllRunOnTheSameThread) {
  Runtime runtime(2, 1);
  PinnedPool pinned;
  std::vector<JoinHandle<std::thread::id>> tasks;
  for (int i = 0; i < 8; ++i) {
    tasks.push_back(pinned.spawn([]() -> asio::awaitable<std::thread::id> {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      co_return std::this_thread::get_id();
    }()));
  }
  auto ids = runtime.block_on([](std::vector<JoinHandle<std::thread::id>>& tasks)
                                  -> asio::awaitable<std::set<std::thread::id>> {
    std::set<std::thread::id> ids;
    for (auto& t : tasks) ids.insert(co_await t.join());
    co_return ids;
  }(tasks));
  EXPECT_EQ(ids.size(), 1u);
}

// A wake after the caller queues the waiter behind the waking handler when that runs on a worker;
// from any other thread it must still reach a worker (a deferral there is a post).
TEST(RuntimeTest, AWakeAfterTheCallerResumesTheWaiterFromAWorkerOrAnotherThread) {
  Runtime runtime(2, 1);
  for (bool from_worker : {true, false}) {
    SCOPED_TRACE(from_worker ? "worker" : "other thread");
    auto slot = std::make_shared<detail::SingleWaiter>();
    auto waiter = runtime.handle().spawn([](std::shared_ptr<detail::SingleWaiter> slot) -> asio::awaitable<void> {
      auto wait = detail::park(
          [slot](const std::shared_ptr<detail::Parked>& p) {
            std::lock_guard lock(slot->mutex);
            slot->waiter = p;
            return true;
          },
          [](const std::shared_ptr<detail::Parked>&) { return true; });
      co_await std::move(wait);
    }(slot));
    ASSERT_TRUE(testing::eventually([&] {
      std::lock_guard lock(slot->mutex);
      return slot->waiter != nullptr;
    }));
    bool woken = false;
    if (from_worker) {
      woken = runtime.block_on([](std::shared_ptr<detail::SingleWaiter> slot) -> asio::awaitable<bool> {
        std::lock_guard lock(slot->mutex);
        co_return slot->waiter->wake_after_caller();
      }(slot));
    } else {
      std::lock_guard lock(slot->mutex);
      woken = slot->waiter->wake_after_caller();
    }
    EXPECT_TRUE(woken);
    runtime.block_on(waiter.join());  // returns once the waiter has resumed and ended
  }
}

// The sending end of a wait often lives on a thread of a library (a gRPC callback): it may send
// or go after the run time of the coroutine waiting on it was torn down. That touches nothing of
// the gone run time (under the address sanitizer, a released strand would show here).
TEST(RuntimeTest, ASenderOutlivesTheRunTimeOfItsWaiter) {
  for (bool send : {true, false}) {
    SCOPED_TRACE(send ? "send" : "drop");
    std::optional<OneshotSender<int>> sender;
    {
      Runtime runtime(1, 1);
      auto [tx, rx] = oneshot<int>();
      sender.emplace(std::move(tx));
      // A bare coroutine on a strand, as every task runs: a task handle would abort (and so
      // withdraw) the wait before the run time goes.
      asio::co_spawn(
          asio::make_strand(runtime.executor()),
          [](OneshotReceiver<int> rx) -> asio::awaitable<void> { co_await rx.recv(); }(std::move(rx)),
          asio::detached);
      // The one worker runs handlers in order: the waiter has parked once this returns.
      runtime.block_on([]() -> asio::awaitable<void> { co_return; }());
    }
    if (send) {
      EXPECT_EQ(std::move(*sender).send(7).handed_back(), 7);  // the waiter went with its run time
    }
    sender.reset();
  }
}

}  // namespace
}  // namespace platform::async
