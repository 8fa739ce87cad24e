#include "platform/codec/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform::codec {
namespace {

TEST(Base64, PadsToWholeGroupsOfFour) {
  // The examples of the Base64 standard, and bytes that use the last characters of the alphabet.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64(bytes), text) << text;
}

}  // namespace
}  // namespace platform::codec
