/*
 * Pins the stored form of the result in both directions: four little-endian bytes holding the
 * index.
 */
#include "types/bmm_result.hpp"

#include <gtest/gtest.h>

#include "types/test_fixtures.hpp"

namespace halvern_types {
namespace {

using namespace testing;

TEST(BmmResult, StorageIndex) {
  EXPECT_EQ(platform::record::to_bytes(BmmResult::Failed), (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(platform::record::from_bytes<BmmResult>(Bytes{0, 0, 0, 0}), BmmResult::Verified);
  // Two names exist, so 1 is the last valid index and 2 the first refused.
  EXPECT_EQ(storage_error<BmmResult>(Bytes{2, 0, 0, 0}),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
}

}  // namespace
}  // namespace halvern_types
