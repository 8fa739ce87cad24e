/*
 * Walks every bundle status through storage and JSON in both directions, then checks what is
 * refused: an index past the end, a name in the wrong case and a variant with a payload.
 */
#include "types/withdrawal_bundle_status.hpp"

#include <gtest/gtest.h>

#include "types/test_fixtures.hpp"

namespace halvern_types {
namespace {

using namespace testing;

TEST(WithdrawalBundleStatus, IndexesAndNames) {
  // The position in this list is the expected storage index, so reordering the enumerators would
  // break stored data and fail here.
  const std::vector<std::pair<WithdrawalBundleStatus, std::string>> cases = {
      {WithdrawalBundleStatus::Confirmed, "Confirmed"},
      {WithdrawalBundleStatus::Dropped, "Dropped"},
      {WithdrawalBundleStatus::Failed, "Failed"},
      {WithdrawalBundleStatus::Pending, "Pending"},
      {WithdrawalBundleStatus::Submitted, "Submitted"},
      {WithdrawalBundleStatus::SubmittedUnexpected, "SubmittedUnexpected"},
  };
  // The counter is a uint8_t because it goes into a braced byte list, where a size_t would be a
  // narrowing error.
  for (uint8_t i = 0; i < cases.size(); ++i) {
    const auto& [status, name] = cases[i];
    EXPECT_EQ(platform::record::to_bytes(status), (Bytes{i, 0, 0, 0}));
    EXPECT_EQ(platform::record::from_bytes<WithdrawalBundleStatus>(Bytes{i, 0, 0, 0}), status);
    EXPECT_EQ(platform::record::to_json(status).dump(), "\"" + name + "\"");
    EXPECT_EQ(platform::record::from_json<WithdrawalBundleStatus>("\"" + name + "\""), status);
    EXPECT_EQ(platform::record::from_json<WithdrawalBundleStatus>("{\"" + name + "\":null}"), status);
  }
  // Six is the first index past the last status, 5.
  EXPECT_EQ(storage_error<WithdrawalBundleStatus>(Bytes{6, 0, 0, 0}),
            "invalid value: integer `6`, expected variant index 0 <= i < 6");
  EXPECT_EQ(json_error<WithdrawalBundleStatus>(R"("pending")"),
            "unknown variant `pending`, expected one of `Confirmed`, `Dropped`, `Failed`, "
            "`Pending`, `Submitted`, `SubmittedUnexpected`");
  EXPECT_EQ(json_error<WithdrawalBundleStatus>(R"({"Pending":1})"),
            "invalid type: integer `1`, expected unit");
}

}  // namespace
}  // namespace halvern_types
