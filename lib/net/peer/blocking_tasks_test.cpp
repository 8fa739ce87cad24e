#include "lib/net/peer/blocking_tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/net/peer/error/mailbox.hpp"

namespace halvern::net::peer::mailbox {
namespace {

using namespace std::chrono_literals;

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
  for (int i = 0; i < 3; ++i) {
    f.channel.first.send([&, i]() -> std::optional<error::blocking_task::TaskError> {
      const int now = ++running;
      most = std::max(most.load(), now);
      std::this_thread::sleep_for(20ms);  // long enough for a second task to start if allowed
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
  std::optional<error::blocking_task::Error> failure = f.rt.block_on(f.tasks.next());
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
