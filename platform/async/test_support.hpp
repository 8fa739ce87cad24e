// Test support for the async toolkit: a single-threaded context driven by `run_until_idle`, and a
// manual clock.
#pragma once

#include <gtest/gtest.h>

#include "platform/async/task.hpp"
#include "platform/async/time.hpp"

#include <boost/asio/io_context.hpp>

namespace platform::async::testing {

class AsyncTest : public ::testing::Test {
 protected:
  // Spawns `body` on `ctx`; it runs when the test runs the context.
  template <class T>
  JoinHandle<T> start(asio::awaitable<T> body) {
    return spawn(ctx.get_executor(), std::move(body));
  }
  asio::io_context ctx;
  ManualClock clock;
};

}  // namespace platform::async::testing
