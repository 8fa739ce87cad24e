/*
 * Pins down how a roll-back history behaves as heights are pushed and popped, and the exact bytes
 * it is stored as. The stored form is checked in both directions, then with damaged input that
 * decoding has to refuse.
 */
#include "lib/state/rollback.hpp"

#include <gtest/gtest.h>

#include "types/hashes.hpp"
#include "platform/record/storage.hpp"
#include "types/withdrawal_bundle_status.hpp"

namespace halvern::state::rollback {
namespace {

using halvern_types::WithdrawalBundleStatus;
using halvern_types::hashes::M6id;
using platform::codec::Bytes;

TEST(RollBackTest, PushRefusesOnlyLowerHeightsAndPopGivesBackTheLatest) {
  RollBack<int> history(1, 5);
  EXPECT_EQ(history.push(2, 5), std::nullopt);  // the same block may set a value twice
  EXPECT_EQ(history.push(3, 4), 3);             // handed back, history unchanged
  EXPECT_EQ(history.entries().size(), 2u);
  EXPECT_EQ(history.latest(), (HeightStamped<int>{2, 5}));

  // `pop` is callable only on an rvalue because it moves the entries into its result, so `rest`
  // now owns the history and must itself be moved for the second pop.
  auto [rest, latest] = std::move(history).pop();
  EXPECT_EQ(latest, (HeightStamped<int>{2, 5}));
  ASSERT_TRUE(rest);
  auto [none, only] = std::move(*rest).pop();
  EXPECT_FALSE(none);
  EXPECT_EQ(only, (HeightStamped<int>{1, 5}));
}

TEST(RollBackTest, StorageLayoutAndRefusals) {
  RollBack<WithdrawalBundleStatus> statuses(WithdrawalBundleStatus::Pending, 1);
  statuses.push(WithdrawalBundleStatus::Submitted, 2);
  statuses.push(WithdrawalBundleStatus::Failed, 9);
  const Bytes stored = platform::record::to_bytes(statuses);
  // Eight bytes of count, then four of status and four of height for each entry: 8 + 3 * 8 = 32.
  EXPECT_EQ(stored.size(), 8u + 3 * 8);
  EXPECT_EQ(stored, (Bytes{3, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0,
                           2, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0}));
  EXPECT_EQ(platform::record::from_bytes<RollBack<WithdrawalBundleStatus>>(stored), statuses);

  RollBack<M6id> ids(M6id{{1}}, 3);
  ids.push(M6id{{2}}, 4);
  const Bytes stored_ids = platform::record::to_bytes(ids);
  // Each entry is 40 bytes of encoded id and 4 of height.
  EXPECT_EQ(stored_ids.size(), 8u + 2 * 44);
  EXPECT_EQ(platform::record::from_bytes<RollBack<M6id>>(stored_ids), ids);

  using platform::codec::DecodeError;
  EXPECT_THROW(platform::record::from_bytes<RollBack<M6id>>(Bytes(8, 0)), DecodeError);  // count 0
  Bytes bad_status = stored;
  // Byte 8 is the first after the count, the low byte of the oldest entry's status.
  bad_status[8] = 6;
  EXPECT_THROW(platform::record::from_bytes<RollBack<WithdrawalBundleStatus>>(bad_status), DecodeError);
  // Dropping one byte cuts the last height short.
  EXPECT_THROW(platform::record::from_bytes<RollBack<WithdrawalBundleStatus>>(
                   platform::codec::ByteView(stored).first(stored.size() - 1)),
               DecodeError);
}

}  // namespace
}  // namespace halvern::state::rollback
