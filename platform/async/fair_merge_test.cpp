/*
 * Checks the serving order of FairMerge and its limit of one item read ahead, on a single
 * io_context. Channels filled by the test act as sources, take() reads a bounded number of items,
 * and run_until_idle lets forwarders and consumer settle between steps.
 */
#include "platform/async/fair_merge.hpp"

#include "platform/async/runtime.hpp"

#include <gtest/gtest.h>

namespace platform::async {
namespace {

// A source that counts how often it was asked for an item.
struct Counted {
  Receiver<std::string> rx;
  // Shared because the merge takes the source by value; the test keeps the other pointer to read
  // the count.
  std::shared_ptr<int> asked;
  asio::awaitable<std::optional<std::string>> next() {
    // Counts requests, not deliveries: it rises as soon as next() is called, even if no value is
    // there yet.
    ++*asked;
    return rx.next();
  }
};

// `ended` is set only if the merge ends before `n` items were read; taking exactly the last item
// leaves it false.
asio::awaitable<void> take(FairMerge<std::string>& merge, std::size_t n, std::vector<std::string>& got,
                           bool& ended) {
  for (std::size_t i = 0; i < n; ++i) {
    auto item = co_await merge.next();
    if (!item) {
      ended = true;
      co_return;
    }
    got.push_back(*item);
  }
}

auto same = [](std::string s) { return s; };

TEST(FairMergeTest, LowerLevelFirstThenReadySourcesTakeTurns) {
  asio::io_context ctx;
  auto [urgent_tx, urgent] = unbounded_channel<std::string>();
  auto [busy_tx, busy] = unbounded_channel<std::string>();
  auto [quiet_tx, quiet] = unbounded_channel<std::string>();
  FairMerge<std::string> merge(ctx.get_executor(), 2);
  merge.add(0, std::move(urgent), same);
  merge.add(1, std::move(busy), same);
  merge.add(1, std::move(quiet), same);
  for (int i = 0; i < 4; ++i) busy_tx.send("b" + std::to_string(i));
  quiet_tx.send("q0");
  quiet_tx.send("q1");
  urgent_tx.send("u0");
  // Each forwarder now has one item parked: u0 at level 0, b0 and q0 at level 1. Taking b0 returns
  // a credit, and b1 then queues behind q0.
  run_until_idle(ctx);

  std::vector<std::string> got;
  bool ended = false;
  auto consumer = spawn(ctx.get_executor(), take(merge, 7, got, ended));
  run_until_idle(ctx);
  // The urgent item first; then the busy source cannot run ahead of the quiet one.
  EXPECT_EQ(got, (std::vector<std::string>{"u0", "b0", "q0", "b1", "q1", "b2", "b3"}));
}

TEST(FairMergeTest, ASourceIsAskedAgainOnlyAfterItsItemWasTakenAndTheMergeEndsWithItsSources) {
  asio::io_context ctx;
  auto [tx, rx] = unbounded_channel<std::string>();
  std::optional<Sender<std::string>> sender(std::move(tx));
  auto asked = std::make_shared<int>(0);
  FairMerge<std::string> merge(ctx.get_executor(), 1);
  merge.add(0, Counted{std::move(rx), asked}, same);
  for (int i = 0; i < 3; ++i) sender->send(std::to_string(i));
  run_until_idle(ctx);
  EXPECT_EQ(*asked, 1);  // one item read ahead, no more

  std::vector<std::string> got;
  bool ended = false;
  auto first = spawn(ctx.get_executor(), take(merge, 1, got, ended));
  run_until_idle(ctx);
  // Taking "0" returned one credit, so the source was asked once more and "1" now waits.
  EXPECT_EQ(*asked, 2);
  sender.reset();
  // Asks for more than the two items left, so that the third read meets the end.
  auto rest = spawn(ctx.get_executor(), take(merge, 5, got, ended));
  run_until_idle(ctx);
  EXPECT_EQ(got, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace platform::async
