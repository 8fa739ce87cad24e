#include "platform/url/absolute.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace platform::url {
namespace {

using Kind = ParseError::Kind;

// The parts as "scheme|userinfo|host|port|path|query|fragment", "-" for an absent part.
std::string parts(std::string_view input) {
  try {
    const AbsoluteUrl url = parse_absolute(input);
    const auto opt = [](const std::optional<std::string>& s) { return s ? *s : "-"; };
    return url.scheme + "|" + opt(url.userinfo) + "|" + serialize_host(url.host) + "|" +
           (url.port ? std::to_string(*url.port) : "-") + "|" + url.path + "|" + opt(url.query) +
           "|" + opt(url.fragment);
  } catch (const ParseError& e) {
    return "error: " + e.text();
  }
}

TEST(ParseAbsolute, SplitsTheParts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:50051", "http|-|127.0.0.1|50051||-|-"},
      {"HTTPS://Example.COM", "https|-|example.com|-||-|-"},
      {"http://[::1]:8080/", "http|-|[::1]|8080|/|-|-"},
      {"http://[::1]", "http|-|[::1]|-||-|-"},
      {"wss://u:p@h:007/a/b?x=1#top", "wss|u:p|h|7|/a/b|x=1|top"},
      {"http://h?#", "http|-|h|-|||"},
      {"http://h:65535", "http|-|h|65535||-|-"},
      {"http://h:0", "http|-|h|0||-|-"},
      // failures
      {"localhost:50051", "error: relative URL without a base"},
      {"1http://h", "error: relative URL without a base"},
      {"ht tp://h", "error: relative URL without a base"},
      {"http://h:", "error: invalid port number"},
      {"http://h:65536", "error: invalid port number"},
      {"http://h:+1", "error: invalid port number"},
      {"http://h:1:2", "error: invalid port number"},
      {"http://[::1", "error: invalid IPv6 address"},
      {"http://[::1]x", "error: invalid IPv6 address"},
      {"http://:1", "error: empty host"},
      {"http://u@", "error: empty host"},
      {"http://exa mple.com", "error: invalid domain character"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(parts(input), expected) << input;
}

TEST(ParseAbsolute, FailuresCarryTheirKind) {
  const std::vector<std::pair<std::string, Kind>> cases = {
      {"no-scheme", Kind::RelativeUrlWithoutBase},
      {"http://h:x", Kind::InvalidPort},
      {"http://1.2.3.256", Kind::InvalidIpv4Address},
  };
  for (const auto& [input, kind] : cases) {
    try {
      parse_absolute(input);
      ADD_FAILURE() << input;
    } catch (const ParseError& e) {
      EXPECT_EQ(e.kind(), kind) << input;
    }
  }
}

TEST(Serialize, WritesTheNormalisedText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://localhost:50051", "http://localhost:50051/"},
      {"HTTP://LocalHost:80", "http://localhost/"},
      {"https://h:443/x", "https://h/x"},
      {"https://h:80", "https://h:80/"},
      {"http://0x7f.1:8", "http://127.0.0.1:8/"},
      {"http://[0:0::1]:007", "http://[::1]:7/"},
      {"ftp://h:21", "ftp://h/"},
      {"grpc://h", "grpc://h"},
      {"http://u:p@h/a?q=1#f", "http://u:p@h/a?q=1#f"},
      {"http://h?#", "http://h/?#"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(serialize(parse_absolute(input)), expected) << input;
}

}  // namespace
}  // namespace platform::url
