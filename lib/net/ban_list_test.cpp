#include "lib/net/ban_list.hpp"

#include <gtest/gtest.h>

namespace halvern::net {
namespace {

using halvern_types::net::peer::Ipv4;
using halvern_types::net::peer::Ipv6;
using std::chrono::hours;

TEST(BanList, BansHoldForTheirDurationAndARepeatExtendsThem) {
  auto clock = std::make_shared<platform::async::ManualClock>();
  BanList bans(clock, hours(24), 10);
  const Ipv4 ip{10, 0, 0, 1};
  EXPECT_FALSE(bans.is_banned(ip));
  bans.ban(ip);
  EXPECT_TRUE(bans.is_banned(ip));
  EXPECT_FALSE(bans.is_banned(Ipv4{10, 0, 0, 2}));
  EXPECT_FALSE(bans.is_banned(Ipv6{}));

  clock->advance(hours(20));
  bans.ban(ip);  // banned again: 24 h from now
  clock->advance(hours(20));
  EXPECT_TRUE(bans.is_banned(ip));
  clock->advance(hours(4));
  EXPECT_FALSE(bans.is_banned(ip));
}

TEST(BanList, StaysWithinItsCapacity) {
  auto clock = std::make_shared<platform::async::ManualClock>();
  BanList bans(clock, hours(24), 3);
  for (uint8_t i = 0; i < 3; ++i) {
    bans.ban(Ipv4{10, 0, 0, i});
    clock->advance(hours(1));
  }
  // Full: the ban that ends first (the oldest) makes room.
  bans.ban(Ipv4{10, 0, 0, 9});
  EXPECT_EQ(bans.size(), 3u);
  EXPECT_FALSE(bans.is_banned(Ipv4{10, 0, 0, 0}));
  EXPECT_TRUE(bans.is_banned(Ipv4{10, 0, 0, 1}));
  EXPECT_TRUE(bans.is_banned(Ipv4{10, 0, 0, 9}));

  // Expired bans are dropped before anything in force is.
  clock->advance(hours(30));
  bans.ban(Ipv4{10, 0, 0, 7});
  EXPECT_EQ(bans.size(), 1u);
}

}  // namespace
}  // namespace halvern::net
