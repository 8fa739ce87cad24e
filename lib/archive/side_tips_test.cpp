/*
 * Checks the two things SideTips keeps: the single mainchain tip with its summed work, and the
 * sidechain candidates with an ordered index over them. Each fixture test opens one write
 * transaction on a fresh archive and hands it to every call, so later steps read what earlier ones
 * wrote and the order of statements matters. Mainchain steps move the tip by one block and may
 * carry a sidechain block along. Rejected steps are checked for their error, and often for leaving
 * the state as it was.
 */
#include "lib/archive/side_tips.hpp"

#include <gtest/gtest.h>

#include "lib/archive/test_support.hpp"
#include "platform/record/storage.hpp"

namespace halvern::archive::side_tips {
namespace {

using archive::testing::error_of;
using archive::testing::header_info;
using archive::testing::main_hash;
using archive::testing::side_hash;

// The mainchain hash stays at its default because these tests vary only the parent. Passing
// nullopt makes a block without a parent, which stands at height 0.
SidechainHeaderData data(std::optional<BlockHash> parent) {
  return {std::move(parent), MainBlockHash()};
}

// The sizes and the byte order belong to the stored records, so a change to either changes what is
// on disk. The two tip sizes differ by 124 bytes, 165 - 41, between a tip without and one with
// header info.
TEST(SideTipsRecords, StoredSizesAndKeyOrder) {
  using platform::record::to_bytes;
  EXPECT_EQ(to_bytes(MainchainTip{}).size(), 41u);
  EXPECT_EQ(to_bytes(MainchainTip{.total_work = 3,
                                  .header_info = header_info(main_hash(1), main_hash(0), 4)})
                .size(),
            165u);
  const SidechainTipInfo base{
      .height = 1, .main_total_work = 1000, .main_block_hash = main_hash(9)};
  EXPECT_EQ(to_bytes(base).size(), 84u);
  // Bytewise key order is height, then work, then hash bytes.
  const struct {
    // In each case the deciding field is larger in `higher` while the fields after it are smaller
    // or equal, so a wrong field order fails. Height 256 against 1 also catches little-endian
    // bytes: 00 01 would sort before 01 00.
    SidechainTipInfo lower, higher;
  } cases[] = {
      {base,
       SidechainTipInfo{.height = 256, .main_total_work = 0, .main_block_hash = main_hash(0)}},
      {base,
       SidechainTipInfo{
           .height = 1, .main_total_work = Work(1) << 200, .main_block_hash = main_hash(0)}},
      {base,
       SidechainTipInfo{.height = 1, .main_total_work = 1000, .main_block_hash = main_hash(10)}},
  };
  for (const auto& c : cases) EXPECT_LT(to_bytes(c.lower), to_bytes(c.higher));
}

class SideTipsTest : public archive::testing::ArchiveTest {
 protected:
  // Connecting and disconnecting work through this const reference too, since each call is given
  // the write transaction that it changes.
  const SideTips& tips() const { return archive_.side_tips(); }
};

TEST_F(SideTipsTest, MainchainTipMovesOneBlockAtATime) {
  auto txn = write();
  EXPECT_EQ(tips().get_mainchain_tip(txn), MainchainTip{});
  // Works 5 and 7 differ so that the totals 5 and 12 show which blocks were counted. Height 500
  // makes 501 the only height accepted next.
  const auto root = header_info(main_hash(1), MainBlockHash(), 500, 5);
  const auto child = header_info(main_hash(2), root.block_hash, 501, 7);

  // The first block needs the all-zero parent; its height is free.
  auto first = error_of<error::ConnectMainchainTip>(
      [&] { tips().connect_mainchain_tip(txn, child, std::nullopt); });
  // When nothing was thrown, `error_of` records a failure and returns nullopt; this stops the test
  // before the dereferences below.
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind(), error::ConnectMainchainTip::Kind::InvalidMainchainParent);
  EXPECT_EQ(first->expected_parent(), MainBlockHash());
  tips().connect_mainchain_tip(txn, root, std::nullopt);
  // The extra parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the comma inside the braces.
  EXPECT_EQ(tips().get_mainchain_tip(txn), (MainchainTip{.total_work = 5, .header_info = root}));

  // Height 501 is the right one here, so only the parent can be the reason for the refusal.
  auto wrong_parent = error_of<error::ConnectMainchainTip>([&] {
    tips().connect_mainchain_tip(txn, header_info(main_hash(3), main_hash(9), 501), std::nullopt);
  });
  ASSERT_TRUE(wrong_parent);
  EXPECT_EQ(wrong_parent->text(),
            "invalid mainchain parent, expected (" + root.block_hash.to_string() + ")");
  // Now the parent is right and only the height is off: 502 where 500 + 1 is expected.
  auto wrong_height = error_of<error::ConnectMainchainTip>([&] {
    tips().connect_mainchain_tip(txn, header_info(main_hash(3), root.block_hash, 502),
                                 std::nullopt);
  });
  ASSERT_TRUE(wrong_height);
  EXPECT_EQ(wrong_height->text(), "invalid mainchain tip height, expected (501)");

  // This succeeds only if the refused attempts above left the tip at `root`. The total then
  // becomes 5 + 7 = 12.
  tips().connect_mainchain_tip(txn, child, std::nullopt);
  EXPECT_EQ(tips().get_mainchain_tip(txn).total_work, 12);

  // Disconnecting takes the header info of the block that becomes the tip, which must match the
  // parent named by the current tip. Height 500 is right here, but the hash is not.
  auto bad_parent = error_of<error::DisconnectMainchainTip>([&] {
    tips().disconnect_mainchain_tip(txn, header_info(main_hash(8), MainBlockHash(), 500),
                                    std::nullopt);
  });
  ASSERT_TRUE(bad_parent);
  EXPECT_EQ(bad_parent->expected_parent(), root.block_hash);
  // The hash is right this time, but 499 is not one below the tip's height of 501.
  auto bad_height = error_of<error::DisconnectMainchainTip>([&] {
    tips().disconnect_mainchain_tip(txn, header_info(root.block_hash, MainBlockHash(), 499),
                                    std::nullopt);
  });
  ASSERT_TRUE(bad_height);
  EXPECT_EQ(bad_height->text(), "invalid mainchain parent height, expected (501 - 1)");

  // The work of the block that leaves is subtracted: 12 - 7 = 5.
  tips().disconnect_mainchain_tip(txn, root, std::nullopt);
  EXPECT_EQ(tips().get_mainchain_tip(txn), (MainchainTip{.total_work = 5, .header_info = root}));
  // Disconnecting the root leaves no tip and no work; the root can be connected again.
  tips().disconnect_mainchain_tip(txn, std::nullopt, std::nullopt);
  EXPECT_EQ(tips().get_mainchain_tip(txn), MainchainTip{});
  auto none = error_of<error::DisconnectMainchainTip>(
      [&] { tips().disconnect_mainchain_tip(txn, std::nullopt, std::nullopt); });
  ASSERT_TRUE(none);
  EXPECT_EQ(none->text(), "no mainchain tip to disconnect");
  tips().connect_mainchain_tip(txn, root, std::nullopt);
  EXPECT_EQ(tips().get_mainchain_tip(txn).total_work, 5);
}

TEST_F(SideTipsTest, BestCandidateByHeightThenWorkThenHash) {
  auto txn = write();
  EXPECT_EQ(tips().best_side_tip(txn), std::nullopt);
  // Candidates without a parent all stand at height 0, so work decides between the first two: 20
  // beats 10.
  tips().connect_sidechain_tip(txn, main_hash(1), 10, side_hash(1), data(std::nullopt));
  tips().connect_sidechain_tip(txn, main_hash(2), 20, side_hash(2), data(std::nullopt));
  EXPECT_EQ(tips().best_side_tip(txn)->first, side_hash(2));
  tips().connect_sidechain_tip(txn, main_hash(3), 20, side_hash(3), data(std::nullopt));
  EXPECT_EQ(tips().best_side_tip(txn)->first, side_hash(3));  // equal work: greater hash bytes
  // A child sits one above its parent candidate, whatever its work.
  tips().connect_sidechain_tip(txn, main_hash(4), 1, side_hash(4), data(side_hash(1)));
  // Height is compared first: height 1 with work 1 outranks height 0 with work 20.
  auto best = tips().best_side_tip(txn);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->first, side_hash(4));
  EXPECT_EQ(best->second.height, 1u);

  // A candidate is never updated by connecting it again.
  tips().connect_sidechain_tip(txn, main_hash(5), 99, side_hash(4), data(side_hash(1)));
  EXPECT_EQ(tips().try_get_sidechain_tip(txn, side_hash(4))->main_block_hash, main_hash(4));

  auto missing = error_of<error::ConnectSidechainTip>(
      [&] { tips().connect_sidechain_tip(txn, main_hash(6), 1, side_hash(6), data(side_hash(7))); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), error::ConnectSidechainTip::Kind::MissingSidechainParent);
  EXPECT_EQ(missing->text(), "missing sidechain parent (" + side_hash(7).to_string() + ")");
  // The refused connect must not leave a partial record behind.
  EXPECT_EQ(tips().try_get_sidechain_tip(txn, side_hash(6)), std::nullopt);

  tips().disconnect_sidechain_tip(txn, side_hash(9));  // not a candidate: nothing happens
  // A direct disconnect removes the candidate's membership as well as its ordered entry.
  // Disconnecting through the mainchain tip keeps the membership, as DisconnectReconnectDisconnect
  // shows.
  tips().disconnect_sidechain_tip(txn, side_hash(4));
  EXPECT_EQ(tips().try_get_sidechain_tip(txn, side_hash(4)), std::nullopt);
  EXPECT_EQ(tips().best_side_tip(txn)->first, side_hash(3));
}

TEST_F(SideTipsTest, ConnectingAMainchainTipConnectsItsSidechainBlock) {
  auto txn = write();
  const auto root = header_info(main_hash(1), MainBlockHash(), 0, 5);
  const auto child = header_info(main_hash(2), root.block_hash, 1, 7);
  tips().connect_mainchain_tip(txn, root, std::pair(side_hash(1), data(std::nullopt)));
  // The candidate records the mainchain's total work up to and including its block, not the
  // block's own work: 5 here, and 5 + 7 = 12 for `child` below.
  EXPECT_EQ(
      tips().try_get_sidechain_tip(txn, side_hash(1)),
      (SidechainTipInfo{.height = 0, .main_total_work = 5, .main_block_hash = root.block_hash}));

  // A parent that is not a candidate fails the whole step; the tip does not move.
  auto missing = error_of<error::ConnectMainchainTip>(
      [&] { tips().connect_mainchain_tip(txn, child, std::pair(side_hash(3), data(side_hash(2)))); });
  ASSERT_TRUE(missing);
  // The missing parent is reported in the mainchain step's own error type, whereas a direct
  // connect throws ConnectSidechainTip.
  EXPECT_EQ(missing->kind(), error::ConnectMainchainTip::Kind::MissingSidechainParent);
  EXPECT_EQ(tips().get_mainchain_tip(txn).header_info, root);

  // The same mainchain block can be tried again with a known sidechain parent, because the tip
  // still stands at `root`.
  tips().connect_mainchain_tip(txn, child, std::pair(side_hash(3), data(side_hash(1))));
  EXPECT_EQ(
      tips().try_get_sidechain_tip(txn, side_hash(3)),
      (SidechainTipInfo{.height = 1, .main_total_work = 12, .main_block_hash = child.block_hash}));
}

// A disconnected L1 block whose commitment names no candidate, or a candidate whose ordered
// entry already went, has nothing to undo: following L1 reorgs must not stall on it.
TEST_F(SideTipsTest, DisconnectReconnectDisconnect) {
  auto txn = write();
  // Both blocks take the default work of 1, so the total is 1 at `root` and 2 at `block`.
  const auto root = header_info(main_hash(1), MainBlockHash(), 0);
  const auto block = header_info(main_hash(2), root.block_hash, 1);
  tips().connect_mainchain_tip(txn, root, std::nullopt);

  // The commitment names a block that never became a candidate.
  tips().connect_mainchain_tip(txn, block, std::nullopt);
  tips().disconnect_mainchain_tip(txn, root, side_hash(9));
  EXPECT_EQ(tips().get_mainchain_tip(txn).header_info, root);

  // The second round starts with side_hash(1) still a member but out of the ordered index, which
  // is the state in which a disconnect must not fail.
  for (int round = 0; round < 2; ++round) {
    // Adds the round number to the message of a failure inside the loop.
    SCOPED_TRACE(round);
    tips().connect_mainchain_tip(txn, block, std::pair(side_hash(1), data(std::nullopt)));
    EXPECT_TRUE(tips().try_get_sidechain_tip(txn, side_hash(1)));
    tips().disconnect_mainchain_tip(txn, root, side_hash(1));
    EXPECT_EQ(tips().get_mainchain_tip(txn), (MainchainTip{.total_work = 1, .header_info = root}));
    // Gone from the ordered index, still a member of `sidechain_tips`.
    EXPECT_EQ(tips().best_side_tip(txn), std::nullopt);
    EXPECT_TRUE(tips().try_get_sidechain_tip(txn, side_hash(1)));
  }

  // A candidate recorded at another mainchain block is left alone.
  tips().connect_sidechain_tip(txn, main_hash(7), 3, side_hash(2), data(side_hash(1)));
  // `block` is main_hash(2), while side_hash(2) was recorded at main_hash(7), so undoing `block`
  // must not touch that candidate. Its connect above also shows that a parent needs only
  // membership, not an ordered entry.
  tips().connect_mainchain_tip(txn, block, std::nullopt);
  tips().disconnect_mainchain_tip(txn, root, side_hash(2));
  EXPECT_EQ(tips().best_side_tip(txn)->first, side_hash(2));
}

}  // namespace
}  // namespace halvern::archive::side_tips
