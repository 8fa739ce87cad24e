/*
 * Checks that posted events come out in the order they were posted, with their error attached, and
 * that a pending signal overtakes an event already in the queue.
 */
#include "app/program/events.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>

namespace quorvel_node::program {
namespace {

TEST(Events, SignalsAndPostedEventsWakeTheWaiter) {
  // Blocked before the poster thread starts, so that thread inherits the mask and cannot be the
  // one a signal ends.
  block_stop_signals();
  Events events;

  std::thread poster([&] {
    events.post(Event{Event::Kind::ServerStopped});
    events.post(Event{Event::Kind::Started, std::make_exception_ptr(std::runtime_error("x"))});
  });
  // Joining first means both events are queued before the first read.
  poster.join();
  EXPECT_EQ(events.next().kind, Event::Kind::ServerStopped);
  const Event started = events.next();
  EXPECT_EQ(started.kind, Event::Kind::Started);
  EXPECT_TRUE(started.error);

  // A blocked signal waits for the reader instead of ending the process.
  ASSERT_EQ(std::raise(SIGTERM), 0);
  EXPECT_EQ(events.next().kind, Event::Kind::Interrupted);
  ASSERT_EQ(std::raise(SIGINT), 0);
  events.post(Event{Event::Kind::ServerError});
  EXPECT_EQ(events.next().kind, Event::Kind::Interrupted);
  EXPECT_EQ(events.next().kind, Event::Kind::ServerError);
}

}  // namespace
}  // namespace quorvel_node::program
