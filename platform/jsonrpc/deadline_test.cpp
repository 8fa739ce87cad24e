#include "platform/jsonrpc/deadline.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

namespace platform::jsonrpc::detail {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The timer is armed for the first deadline only; moving the deadline must still be honoured
// when it wakes, in either direction, and a cleared or destroyed deadline must never act.
TEST(DeadlineTest, ActsOnceAtTheLatestDeadlineSet) {
  struct Case {
    const char* name;
    std::chrono::milliseconds first, second;  // set one after the other; 0: expires_never
    int fired;
    std::chrono::milliseconds not_before, before;
  };
  const Case cases[] = {
      {"moved later: the early wake sleeps on", 20ms, 120ms, 1, 120ms, 10s},
      {"moved earlier: armed again", 10s, 20ms, 1, 20ms, 5s},
      {"cleared", 20ms, 0ms, 0, 0ms, 0ms},
  };
  for (const Case& c : cases) {
    boost::asio::io_context io;
    int fired = 0;
    Clock::time_point fired_at;
    Deadline deadline(io.get_executor(), [&] {
      ++fired;
      fired_at = Clock::now();
    });
    const auto start = Clock::now();
    deadline.expires_after(c.first);
    if (c.second == 0ms) {
      deadline.expires_never();
    } else {
      deadline.expires_after(c.second);
    }
    io.run();  // returns once no wait is left
    EXPECT_EQ(fired, c.fired) << c.name;
    if (fired) {
      EXPECT_GE(fired_at - start, c.not_before) << c.name;
      EXPECT_LT(fired_at - start, c.before) << c.name;
    }
  }
}

TEST(DeadlineTest, NeverActsOnceDestroyed) {
  boost::asio::io_context io;
  int fired = 0;
  {
    Deadline deadline(io.get_executor(), [&] { ++fired; });
    deadline.expires_after(20ms);
  }
  io.run();
  EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace platform::jsonrpc::detail
