/*
 * Checks that Merge yields items in arrival order, ends after its last source, and loses nothing
 * when a read is cancelled. Channels serve as sources, and collect() or a coroutine of the test
 * reads the merge on one io_context. Running to idle after a send lets the forwarder move the item
 * into the merge's queue, which makes arrival order predictable.
 */
#include "platform/async/merge.hpp"

#include "platform/async/runtime.hpp"
#include "platform/async/time.hpp"

#include <gtest/gtest.h>

namespace platform::async {
namespace {

using namespace std::chrono_literals;

using Item = std::variant<int, std::string>;

std::string show(const Item& item) {
  return item.index() == 0 ? std::to_string(std::get<0>(item)) : std::get<1>(item);
}

// The first next() drops the merge's own sender, leaving only those held by the forwarders. The
// loop can therefore end, but sources must be added before this runs.
asio::awaitable<void> collect(Merge<Item>& merge, std::vector<std::string>& got, bool& ended) {
  while (auto item = co_await merge.next()) got.push_back(show(*item));
  ended = true;
}

TEST(MergeTest, YieldsInArrivalOrderAndEndsWhenEverySourceHasEnded) {
  asio::io_context ctx;
  auto [numbers_tx, numbers] = unbounded_channel<int>();
  auto [words_tx, words] = unbounded_channel<std::string>();
  std::optional<Sender<int>> ntx(std::move(numbers_tx));
  std::optional<Sender<std::string>> wtx(std::move(words_tx));
  Merge<Item> merge(ctx.get_executor());
  merge.add(std::move(numbers));
  merge.add(std::move(words), [](std::string w) { return Item("w:" + w); });
  std::vector<std::string> got;
  bool ended = false;
  auto consumer = spawn(ctx.get_executor(), collect(merge, got, ended));
  ntx->send(1);
  // Without a run to idle between sends, the order of "1" and "w:a" would depend on which
  // forwarder runs first.
  run_until_idle(ctx);
  wtx->send("a");
  run_until_idle(ctx);
  ntx->send(2);
  run_until_idle(ctx);
  EXPECT_EQ(got, (std::vector<std::string>{"1", "w:a", "2"}));
  ntx.reset();
  run_until_idle(ctx);
  // The forwarder for the words still holds a sender, so one ended source does not end the merge.
  EXPECT_FALSE(ended);
  // Sent right before the sender is dropped: a queued item must still come out ahead of the end.
  wtx->send("b");
  wtx.reset();
  run_until_idle(ctx);
  EXPECT_EQ(got, (std::vector<std::string>{"1", "w:a", "2", "w:b"}));
  EXPECT_TRUE(ended);
}

TEST(MergeTest, ABusySourceDoesNotStarveAQuietOne) {
  asio::io_context ctx;
  ManualClock clock;
  auto [busy_tx, busy] = unbounded_channel<int>();
  auto [quiet_tx, quiet] = unbounded_channel<std::string>();
  Merge<Item> merge(ctx.get_executor());
  merge.add(std::move(busy));
  merge.add(std::move(quiet));
  std::vector<std::string> got;
  bool ended = false;
  auto consumer = spawn(ctx.get_executor(), collect(merge, got, ended));
  for (int i = 0; i < 3; ++i) busy_tx.send(i);
  run_until_idle(ctx);
  // Sent ahead of the second busy batch, so its forwarder is woken first and "q" lands before "3".
  quiet_tx.send("q");
  for (int i = 3; i < 6; ++i) busy_tx.send(i);
  run_until_idle(ctx);
  EXPECT_EQ(got, (std::vector<std::string>{"0", "1", "2", "q", "3", "4", "5"}));
}

// Every next() is raced against a time-out that fires in the same turn as an item arrives.
TEST(MergeTest, CancelledReadsLoseNoItem) {
  asio::io_context ctx;
  ManualClock clock;
  auto [tx, rx] = unbounded_channel<int>();
  Merge<Item> merge(ctx.get_executor());
  merge.add(std::move(rx));
  std::vector<std::string> got;
  auto consumer = spawn(ctx.get_executor(), [](Merge<Item>& merge, Clock& clock, std::vector<std::string>& got)
                                                -> asio::awaitable<void> {
    // Counts items, not attempts: a time-out is swallowed and the read retried, so a lost item
    // would leave `got` short.
    while (got.size() < 5) {
      try {
        auto item = co_await timeout(clock, 5s, merge.next());
        got.push_back(show(item.value()));
      } catch (const TimedOut&) {
      }
    }
  }(merge, clock, got));
  for (int i = 0; i < 5; ++i) {
    // The consumer must be waiting in a fresh time-out before the clock moves; then the timer
    // fires and item `i` arrives in the same turn.
    run_until_idle(ctx);
    clock.advance(5s);
    tx.send(i);
  }
  // Further time-outs with no new sends: an item still queued must turn up in a later read.
  for (int i = 0; i < 5; ++i) {
    run_until_idle(ctx);
    clock.advance(5s);
  }
  run_until_idle(ctx);
  EXPECT_EQ(got, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

}  // namespace
}  // namespace platform::async
