#include "lib/net/peer/peer_state_table.hpp"

#include <gtest/gtest.h>

namespace halvern::net::peer {
namespace {

// Distinct states by their version's patch number.
PeerState state(uint64_t n) { return PeerState{std::nullopt, halvern_types::Version{0, 18, n}}; }
PeerStateId id(uint64_t n) { return PeerStateId(state(n)); }

TEST(PeerStateTable, TheLeastRecentStateThatCannotBeNamedGoesFirst) {
  PeerStateTable table(3, 8);
  for (uint64_t n : {1, 2, 3}) ASSERT_TRUE(table.insert(id(n), state(n)));
  ASSERT_TRUE(table.insert(id(1), state(1)));  // seen again: now the most recent
  auto job = table.pin_job(id(2));             // a job is queued for 2
  table.asked(id(3));                          // the net task will name 3

  // 1 is the only state that may go.
  ASSERT_TRUE(table.insert(id(4), state(4)));
  EXPECT_FALSE(table.find(id(1)));
  EXPECT_EQ(table.find(id(2)), state(2));
  EXPECT_EQ(table.find(id(3)), state(3));
  EXPECT_EQ(table.size(), 3u);

  // With every state pinned a new one is refused; once named or done, they may go again.
  table.asked(id(4));
  EXPECT_FALSE(table.insert(id(5), state(5)));
  EXPECT_FALSE(table.find(id(5)));
  table.named(id(3));
  ASSERT_TRUE(table.insert(id(5), state(5)));
  EXPECT_FALSE(table.find(id(3)));
  job.reset();
  ASSERT_TRUE(table.insert(id(6), state(6)));
  EXPECT_FALSE(table.find(id(2)));
  EXPECT_EQ(table.size(), 3u);
}

TEST(PeerStateTable, AStateAskedAboutButNeverNamedIsPinnedForALimitedTime) {
  // The net task was asked about both states, and neither answer comes back (a failed fetch).
  PeerStateTable::Clock::time_point now{};
  PeerStateTable table(2, 8, [&] { return now; });
  for (uint64_t n : {1, 2}) {
    ASSERT_TRUE(table.insert(id(n), state(n)));
    table.asked(id(n));
    now += std::chrono::minutes(1);
  }
  EXPECT_FALSE(table.insert(id(3), state(3)));
  // Once the first has been held long enough, it goes; the second is still held.
  now += kAskedHold - std::chrono::minutes(2);
  ASSERT_TRUE(table.insert(id(3), state(3)));
  EXPECT_FALSE(table.find(id(1)));
  EXPECT_EQ(table.find(id(2)), state(2));
  table.asked(id(3));
  EXPECT_FALSE(table.insert(id(4), state(4)));
}

TEST(PeerStateTable, JobsAreBounded) {
  PeerStateTable table(4, 2);
  ASSERT_TRUE(table.insert(id(1), state(1)));
  EXPECT_FALSE(table.pin_job(id(9)));  // not stored
  auto a = table.pin_job(id(1));
  auto b = table.pin_job(id(1));
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(table.pin_job(id(1)));
  EXPECT_EQ(table.jobs(), 2u);
  a.reset();
  EXPECT_TRUE(table.pin_job(id(1)));
}

}  // namespace
}  // namespace halvern::net::peer
