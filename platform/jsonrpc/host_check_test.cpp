/*
 * Pins down which spellings of a host count as loopback, through a table of accepted and refused
 * values, and how a missing, listed or unlisted origin is treated.
 */
#include "platform/jsonrpc/host_check.hpp"

#include <gtest/gtest.h>

namespace platform::jsonrpc {
namespace {

TEST(HostCheck, OnlyLoopbackNamesPass) {
  struct Case {
    std::string_view host;
    bool allowed;
  };
  const Case cases[] = {
      {"localhost", true},       {"LocalHost:6088", true},   {"127.0.0.1", true},
      {"127.1.2.3:80", true},    {"[::1]", true},            {"[::1]:6089", true},
      {"", false},               {"evil.example", false},    {"localhost.evil.example", false},
      {"128.0.0.1", false},      {"127.0.0.1:port", false},  {"::1", false},
      {"[::2]:80", false},       {"[::1", false},            {"localhost:", false},
      {"127.0.0.1.evil", false}, {"[::1]x", false},          {"0x7f000001", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.allowed) << c.host;

  EXPECT_TRUE(is_loopback_address("127.0.0.1"));
  EXPECT_TRUE(is_loopback_address("::1"));
  // The wildcard address also takes connections from other machines, so it must not count as
  // loopback.
  EXPECT_FALSE(is_loopback_address("0.0.0.0"));
}

TEST(HostCheck, OriginsMustBeListed) {
  std::vector<std::string> allowed{"https://wallet.example"};
  std::string listed = "https://wallet.example", other = "https://evil.example";
  EXPECT_TRUE(origin_allowed(nullptr, {}));
  EXPECT_TRUE(origin_allowed(&listed, allowed));
  EXPECT_FALSE(origin_allowed(&other, allowed));
  // An empty list refuses any origin that is sent.
  EXPECT_FALSE(origin_allowed(&listed, {}));
}

}  // namespace
}  // namespace platform::jsonrpc
