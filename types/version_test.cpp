/*
 * Fixes the version's text, debug and storage forms, its ordering, and which semantic version
 * texts parse.
 */
#include "types/version.hpp"

#include <gtest/gtest.h>

#include "types/test_fixtures.hpp"

namespace halvern_types {
namespace {

using namespace testing;

TEST(Version, TextAndStorage) {
  Version v{0, 18, 6};
  EXPECT_EQ(v.to_string(), "0.18.6");
  EXPECT_EQ(v.debug(), "Version { major: 0, minor: 18, patch: 6 }");
  // The patch 0x0102 has two different bytes, so the expected 02 01 proves little-endian order.
  Bytes bytes = platform::record::to_bytes(Version{1, 2, 0x0102});
  EXPECT_EQ(hex(bytes), "0100000000000000" "0200000000000000" "0201000000000000");
  EXPECT_EQ(platform::record::from_bytes<Version>(bytes), (Version{1, 2, 0x0102}));
  EXPECT_EQ(hex(platform::record::to_bytes(v)).substr(0, 16), "0000000000000000");
  // One byte short of the 24 that three u64 numbers take.
  EXPECT_EQ(storage_error<Version>(Bytes(23, 0)), "io error: unexpected end of file");
  // The minor number decides before the patch is looked at, so 9 against 0 does not matter.
  EXPECT_LT((Version{0, 17, 9}), (Version{0, 18, 0}));
}

TEST(Version, FromSemanticVersion) {
  const std::vector<std::pair<std::string, Version>> accepted = {
      {"0.18.6", {0, 18, 6}},
      {"1.2.3-rc.1", {1, 2, 3}},
      {"1.2.3+build.5", {1, 2, 3}},
      {"1.2.3-alpha-1.x+001", {1, 2, 3}},
      {"18446744073709551615.0.0", {UINT64_MAX, 0, 0}},
  };
  for (const auto& [text, version] : accepted) EXPECT_EQ(Version::from_semver(text), version) << text;
  // The long number is UINT64_MAX + 1, one above the largest accepted value.
  for (std::string text : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-a..b", "1.2.3+",
                           "1.2.3x", "v1.2.3", "18446744073709551616.0.0", "1.2.3-a_b"})
    EXPECT_THROW(Version::from_semver(text), ParseVersionError) << text;
}

}  // namespace
}  // namespace halvern_types
