/*
 * Exercises the unbounded, oneshot and watch channels: delivery order, when a stream ends, what a
 * failed send hands back, and that a timed-out receive takes no value. Except in the last test,
 * everything runs on one io_context: a consumer coroutine is started, the test body sends, and
 * run_until_idle lets the coroutine catch up before anything is checked. The coroutines write
 * their results through references into locals of the test. The last test uses real threads and a
 * Runtime instead.
 */
#include "platform/async/channel.hpp"

#include "platform/async/runtime.hpp"
#include "platform/async/test_support.hpp"
#include "platform/async/time.hpp"

#include <gtest/gtest.h>

namespace platform::async {
namespace {

using namespace std::chrono_literals;

using ChannelTest = testing::AsyncTest;

// `ended` is set only after next() has yielded nullopt, so it tells a finished stream from one
// that is merely waiting for a value.
template <class T>
asio::awaitable<void> drain(Receiver<T>& rx, std::vector<T>& got, bool& ended) {
  while (auto v = co_await rx.next()) got.push_back(*v);
  ended = true;
}

TEST_F(ChannelTest, UnboundedKeepsOrderAndEndsWhenTheLastSenderGoes) {
  auto [tx, rx] = unbounded_channel<int>();
  std::vector<int> got;
  bool ended = false;
  auto consumer = start(drain(rx, got, ended));
  // Held in an optional so that reset() can drop this sender at a chosen point.
  std::optional<Sender<int>> clone(tx);
  tx.send(1);
  clone->send(2);
  run_until_idle(ctx);
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  { auto gone = std::move(tx); }
  // The first sender was moved into a block-local and destroyed there. The clone alone must now
  // keep the stream open.
  clone->send(3);
  run_until_idle(ctx);
  EXPECT_FALSE(ended);  // one sender is still alive
  clone.reset();
  run_until_idle(ctx);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(ended);
}

TEST_F(ChannelTest, UnboundedSendHandsTheValueBackOnceTheReceiverIsGone) {
  auto [tx, rx] = unbounded_channel<std::unique_ptr<int>>();
  EXPECT_TRUE(tx.send(std::make_unique<int>(1)).sent());
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto back = tx.send(std::make_unique<int>(2));
  EXPECT_FALSE(back.sent());
  // Stops the test if nothing came back, because the next line dereferences the optional and then
  // the unique_ptr inside it.
  ASSERT_TRUE(back.handed_back().has_value());
  EXPECT_EQ(**back.handed_back(), 2);
}

// A value that arrives in the same turn as the time-out stays in the channel for the next receive.
TEST_F(ChannelTest, ACancelledReceiveLosesNoValue) {
  auto [tx, rx] = unbounded_channel<int>();
  std::vector<std::string> seen;
  // The lambda takes parameters instead of capturing: captures would die with the temporary lambda
  // object while the coroutine is still suspended.
  auto consumer = start([](Clock& clock, Receiver<int>& rx, std::vector<std::string>& seen) -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      try {
        auto v = co_await timeout(clock, 60s, rx.next());
        seen.push_back(std::to_string(v.value()));
      } catch (const TimedOut&) {
        seen.push_back("timeout");
      }
    }
  }(clock, rx, seen));
  // Lets the consumer suspend inside its first time-out, so that the 60 s are counted from before
  // the clock moves.
  run_until_idle(ctx);
  clock.advance(60s);  // the timer wins...
  tx.send(5);          // ...while the value is already on its way
  run_until_idle(ctx);
  tx.send(6);
  run_until_idle(ctx);
  EXPECT_EQ(seen, (std::vector<std::string>{"timeout", "5", "6"}));
}

TEST_F(ChannelTest, OneshotDeliversOnceOrReportsTheDroppedSender) {
  std::vector<std::optional<int>> got;
  auto receive = [](OneshotReceiver<int> rx, std::vector<std::optional<int>>& got) -> asio::awaitable<void> {
    got.push_back(co_await rx.recv());
  };
  auto [tx1, rx1] = oneshot<int>();
  auto [tx2, rx2] = oneshot<int>();
  auto a = start(receive(std::move(rx1), got));
  auto b = start(receive(std::move(rx2), got));
  run_until_idle(ctx);
  // Going idle between this send and the drop of tx2 fixes the order in `got`: 4, then nullopt.
  EXPECT_TRUE(std::move(tx1).send(4).sent());
  run_until_idle(ctx);
  { auto gone = std::move(tx2); }
  run_until_idle(ctx);
  EXPECT_EQ(got, (std::vector<std::optional<int>>{4, std::nullopt}));

  auto [tx3, rx3] = oneshot<int>();
  { auto gone = std::move(rx3); }
  EXPECT_TRUE(tx3.is_closed());
  EXPECT_EQ(std::move(tx3).send(8).handed_back(), 8);
}

TEST_F(ChannelTest, WatchYieldsAtFirstPollThenOncePerBatchAndEndsWithItsSenders) {
  std::optional<WatchSender> tx(std::in_place);
  auto rx = tx->subscribe();
  int items = 0;
  bool ended = false;
  auto consumer = start([](WatchReceiver& rx, int& items, bool& ended) -> asio::awaitable<void> {
    while (co_await rx.next()) ++items;
    ended = true;
  }(rx, items, ended));
  run_until_idle(ctx);
  EXPECT_EQ(items, 1);  // the first poll
  tx->notify();
  tx->notify();
  tx->notify();
  run_until_idle(ctx);
  EXPECT_EQ(items, 2);  // three changes, one item
  // No turn runs between this notify and the drop, so the receiver finds both at once.
  tx->notify();
  tx.reset();
  run_until_idle(ctx);
  EXPECT_EQ(items, 3);  // the last change is still seen before the end
  EXPECT_TRUE(ended);
}

TEST(ChannelThreads, ManyProducersOneConsumerLoseNothing) {
  Runtime runtime(4, 1);
  auto [tx, rx] = unbounded_channel<int>();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    // `tx = tx` gives each thread its own sender. The stream can end only when these four copies
    // and the original are gone, which is why the original is dropped before block_on; otherwise
    // the consumer would wait forever.
    producers.emplace_back([tx = tx, p] {
      for (int i = 0; i < 1000; ++i) tx.send(p * 1000 + i);
    });
  }
  { auto gone = std::move(tx); }
  long sum = runtime.block_on([](Receiver<int> rx) -> asio::awaitable<long> {
    long sum = 0;
    while (auto v = co_await rx.next()) sum += *v;
    co_return sum;
  }(std::move(rx)));
  for (auto& t : producers) t.join();
  // The producers send 0 to 3999 once each (p = 3, i = 999 gives 3999), so the sum is 7998000 in
  // whatever order they interleave.
  EXPECT_EQ(sum, 3999L * 4000 / 2);
}

}  // namespace
}  // namespace platform::async
