/*
 * Checks the limiter's arithmetic to the nanosecond on a manual clock that the tests advance
 * themselves, so no test depends on real time. Each test gets a fresh clock and limiter from the
 * fixture and usually spends the whole burst first, because waiting times show only after that.
 * The last tests cover racing threads and the cost table.
 */
#include "lib/net/peer/rate_limiter.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/async/runtime.hpp"

namespace halvern::net::peer {
namespace {

using namespace std::chrono_literals;
namespace async = platform::async;
namespace asio = boost::asio;

constexpr uint32_t kGetHeaders = 10'000;
constexpr uint32_t kPushTransaction = 10;

class RateLimiterTest : public ::testing::Test {
 protected:
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  RateLimiter limiter{clock};
  // Charges `cells` `n` times; returns how many conformed at once.
  int charge(uint32_t cells, int n) {
    int passed = 0;
    for (int i = 0; i < n; ++i) passed += limiter.try_charge(cells) ? 0 : 1;
    return passed;
  }
};

TEST_F(RateLimiterTest, FiveGetHeadersPassAtOnceAndTheSixthConformsAfter200Ms) {
  const async::TimePoint start = clock->now();
  EXPECT_EQ(charge(kGetHeaders, 5), 5);
  EXPECT_EQ(limiter.try_charge(kGetHeaders), start + 200ms);
  // One nanosecond early is still refused, and the refusal leaves the state alone: the same
  // conforming time comes back.
  clock->advance(200ms - 1ns);
  EXPECT_EQ(limiter.try_charge(kGetHeaders), start + 200ms);
  clock->advance(1ns);
  EXPECT_EQ(limiter.try_charge(kGetHeaders), std::nullopt);
  // Then 50,000 cells per second: the next one 200 ms later.
  EXPECT_EQ(limiter.try_charge(kGetHeaders), start + 400ms);
}

TEST_F(RateLimiterTest, BurstOfFiveThousandPushesThenOneEvery200Microseconds) {
  EXPECT_EQ(charge(kPushTransaction, 5000), 5000);
  EXPECT_EQ(charge(kPushTransaction, 1), 0);
  clock->advance(200us);
  // 5,000 pushes put the TAT at 1 s, so the next conforms at 200 µs; charging it moves the
  // following one to 400 µs, hence one of two.
  EXPECT_EQ(charge(kPushTransaction, 2), 1);
}

TEST_F(RateLimiterTest, AnIdleLimiterRefillsToTheBurstButNoFurther) {
  EXPECT_EQ(charge(kGetHeaders, 5), 5);
  clock->advance(1h);
  // After the idle hour the TAT lies behind the clock, so charging restarts from now and the hour
  // earns no extra cells.
  EXPECT_EQ(charge(kGetHeaders, 6), 5);
}

TEST_F(RateLimiterTest, UntilReadyWaitsOnTheClockInsteadOfRefusing) {
  asio::io_context ctx;
  EXPECT_EQ(charge(kGetHeaders, 5), 5);
  bool passed = false;
  // The limiter and flag are parameters, not captures: the closure is a temporary that dies before
  // the coroutine finishes, while parameters live in the coroutine's frame.
  auto task = async::spawn(ctx.get_executor(), [](RateLimiter& l, bool& done) -> asio::awaitable<void> {
    co_await l.until_ready(kGetHeaders);
    done = true;
  }(limiter, passed));
  async::run_until_idle(ctx);
  EXPECT_FALSE(passed);
  clock->advance(199ms);
  async::run_until_idle(ctx);
  EXPECT_FALSE(passed);
  clock->advance(1ms);
  async::run_until_idle(ctx);
  EXPECT_TRUE(passed);
}

TEST_F(RateLimiterTest, ConcurrentTestsNeverAdmitMoreThanTheBurst) {
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // 8,000 attempts of 10 cells compete for 50,000 cells while the clock stands still, so
      // exactly 5,000 can pass.
      for (int i = 0; i < 2000; ++i)
        if (!limiter.try_charge(kPushTransaction)) ++passed;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(passed.load(), 5000);
}

TEST_F(RateLimiterTest, CostsByKindAndAnImpossibleCost) {
  EXPECT_EQ(request_cost(Request(GetBlockRequest{})), 1000u);
  EXPECT_EQ(request_cost(Request(GetHeadersRequest{})), 10'000u);
  EXPECT_EQ(request_cost(Request(PushTransactionRequest{})), 10u);
  EXPECT_EQ(request_cost(RequestMessage(Heartbeat{})), 1u);
  EXPECT_EQ(request_cost(RequestMessage(GetHeadersRequest{})), 10'000u);
  EXPECT_EQ(charge(50'000, 1), 1);  // exactly the burst conforms on a fresh limiter
  // The weight, 50,000 × 20,000 ns, is one interval over the tolerance, so this fails before the
  // TAT is even read.
  EXPECT_THROW(limiter.try_charge(50'001), platform::Fatal);
}

}  // namespace
}  // namespace halvern::net::peer
