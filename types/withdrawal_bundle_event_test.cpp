/*
 * Checks one event in its storage, JSON and debug forms, and the refusal of an unknown status
 * index.
 */
#include "types/withdrawal_bundle_event.hpp"

#include <gtest/gtest.h>

#include "types/test_fixtures.hpp"

namespace halvern_types {
namespace {

using namespace testing;

TEST(WithdrawalBundleEvent, Forms) {
  hashes::M6id m6id;
  // A single nonzero byte at the front exposes byte order: storage keeps it first, while the texts
  // show it last.
  m6id.bytes[0] = 1;
  WithdrawalBundleEvent event{m6id, WithdrawalBundleEventStatus::Submitted};
  Bytes bytes = platform::record::to_bytes(event);
  EXPECT_EQ(hex(bytes), "2000000000000000" "01" + repeat("00", 31) + "02000000");
  EXPECT_EQ(platform::record::from_bytes<WithdrawalBundleEvent>(bytes), event);
  // Byte 40 follows the 8-byte length and 32 id bytes, so it is the status index's low byte.
  bytes[40] = 3;
  EXPECT_EQ(storage_error<WithdrawalBundleEvent>(bytes),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");

  const std::string text = R"({"m6id":")" + repeat("00", 31) + R"(01","status":"Submitted"})";
  EXPECT_EQ(platform::record::to_json(event).dump(), text);
  EXPECT_EQ(platform::record::from_json<WithdrawalBundleEvent>(text), event);
  EXPECT_EQ(event.debug(),
            "WithdrawalBundleEvent { m6id: M6id(" + repeat("00", 31) + "01), status: Submitted }");
}

}  // namespace
}  // namespace halvern_types
