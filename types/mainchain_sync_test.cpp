/*
 * Checks the JSON of the progress record: the exact text written, the other forms that are read
 * back, and the message for each refused input.
 */
#include "types/mainchain_sync.hpp"

#include <gtest/gtest.h>

#include "types/test_fixtures.hpp"

namespace halvern_types {
namespace {

using namespace testing;

TEST(MainchainSyncProgress, Json) {
  MainchainSyncProgress p{MainchainSyncPhase::Headers, 5, 10, 900000};
  const std::string text = R"({"phase":"headers","done":5,"total":10,"tip_height":900000})";
  EXPECT_EQ(platform::record::to_json(p).dump(), text);
  EXPECT_EQ(platform::record::from_json<MainchainSyncProgress>(text), p);
  // Members may come in any order, the unknown "x" is skipped, and the phase may be an object with
  // a null value.
  EXPECT_EQ(platform::record::from_json<MainchainSyncProgress>(
                R"({"tip_height":900000,"x":[],"total":10,"done":5,"phase":{"headers":null}})"),
            p);
  // An array is read by position, in the order of fields().
  EXPECT_EQ(platform::record::from_json<MainchainSyncProgress>(R"(["headers",5,10,900000])"), p);

  // Phase names are case-sensitive, and an array must have all four values. 4294967296 is 2^32,
  // one more than a uint32_t holds.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"(["Idle",0,0,0])",
       "unknown variant `Idle`, expected one of `idle`, `headers`, `writing`, `state`"},
      {R"(["idle",0,0])",
       "invalid length 3, expected struct MainchainSyncProgress with 4 elements"},
      {R"({"phase":"idle","done":0,"total":0})", "missing field `tip_height`"},
      {R"({"phase":"idle","done":0,"done":0,"total":0,"tip_height":0})",
       "duplicate field `done`"},
      {R"(["idle",0,0,4294967296])",
       "invalid value: integer `4294967296`, expected u32"},
      {R"("idle")", "invalid type: string \"idle\", expected struct MainchainSyncProgress"},
  };
  for (const auto& [input, message] : refusals)
    EXPECT_EQ(json_error<MainchainSyncProgress>(input), message) << input;
}

}  // namespace
}  // namespace halvern_types
