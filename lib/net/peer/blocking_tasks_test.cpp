#include "lib/net/peer/blocking_tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/net/peer/error/mailbox.hpp"
#include "platform/async/eventually.hpp"

namespace halvern::net::peer::mailbox {
namespace {

// Three blocking threads, so tasks could overlap if the source let them.
struct BlockingFixture {
  platform::async::Runtime rt{1, 3};
  std::pair<platform::async::Sender<BlockingTask>, platform::async::Receiver<BlockingTask>> channel =
      platform::async::unbounded_channel<BlockingTask>();
  BlockingTasks tasks{rt.handle(), std::move(channel.second)};
};

TEST(BlockingTasks, RunOneAtATimeInQueueOrder) {
  BlockingFixture f;
  std::mutex m;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<bool> first_started{false};
  std::promise<void> release_first;
  std::shared_future<void> first_released = release_first.get_future().share();
  for (int i = 0; i < 3; ++i) {
    f.channel.first.send([&, i]() -> std::optional<error::blocking_task::TaskError> {
      const int now = ++running;
      most = std::max(most.load(), now);
      if (i == 0) {
        first_started = true;
        first_released.wait();
      }
      {
        std::lock_guard g(m);
        order.push_back(i);
      }
      --running;
      return std::nullopt;
    });
  }
  f.channel.first.send([]() -> std::optional<error::blocking_task::TaskError> {
    return error::blocking_task::TaskError::send_info();
  });
  std::optional<error::blocking_task::Error> failure;
  std::thread source([&] { failure = f.rt.block_on(f.tasks.next()); });

  // The first task holds its thread until a job handed to the pool after it started has run: the
  // pool takes jobs in the order they come, so a second task handed over beside the first would
  // have been taken by then.
  EXPECT_TRUE(platform::async::testing::eventually([&] { return first_started.load(); }));
  f.rt.block_on(f.rt.handle().run_blocking([] {}));
  EXPECT_EQ(running.load(), 1);
  release_first.set_value();
  source.join();

  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), error::blocking_task::Error::Kind::Task);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(most.load(), 1);

  // The source ends with its queue.
  { auto gone = std::move(f.channel.first); }
  EXPECT_FALSE(f.rt.block_on(f.tasks.next()));
}

TEST(BlockingTasks, APanicIsAJoinFailure) {
  BlockingFixture f;
  f.channel.first.send([]() -> std::optional<error::blocking_task::TaskError> { platform::fatal("boom"); });
  std::optional<error::blocking_task::Error> failure = f.rt.block_on(f.tasks.next());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), error::blocking_task::Error::Kind::Join);
  const std::string chain = platform::render_chain(error::mailbox::Error(*failure));
  EXPECT_EQ(chain.rfind("Blocking task error: Failed to execute blocking task to completion", 0), 0u) << chain;
}

}  // namespace
}  // namespace halvern::net::peer::mailbox
