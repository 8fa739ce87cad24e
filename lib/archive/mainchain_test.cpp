/*
 * Checks what storing mainchain header infos and block infos derives and refuses: heights, total
 * work and child sets from the parent, and BMM results from commitments. Each test works in one
 * write transaction and reads its own uncommitted records back through it. Order matters
 * throughout: a header info needs its parent's, and a block info needs its own header info and the
 * parent's block info.
 */
#include <gtest/gtest.h>

#include "lib/archive/archive.hpp"
#include "lib/archive/test_support.hpp"

namespace halvern::archive {
namespace {

using halvern_types::BmmResult;
using testing::ArchiveTest;
using testing::error_of;
using testing::header_info;
using testing::main_hash;
using testing::side_header;

// Adds no state of its own, so each test builds the mainchain it needs.
class MainchainRecords : public ArchiveTest {};

TEST_F(MainchainRecords, HeaderInfosGetHeightWorkAndChildren) {
  auto txn = write();
  // The enforcer's height field is kept as received; the archive counts its own.
  const auto root = header_info(main_hash(1), MainBlockHash(), 900, 5);
  // The received height 7 differs on purpose from the derived height 1, and the total work becomes
  // 5 + 7 = 12.
  const auto child = header_info(main_hash(2), root.block_hash, 7, 7);
  archive_.put_main_header_info(txn, root);
  archive_.put_main_header_info(txn, child);
  EXPECT_EQ(archive_.get_main_header_info(txn, root.block_hash), root);
  EXPECT_EQ(archive_.get_main_height(txn, root.block_hash), 0u);
  EXPECT_EQ(archive_.get_main_height(txn, child.block_hash), 1u);
  EXPECT_EQ(archive_.get_main_header_info(txn, child.block_hash).height, 7u);
  EXPECT_EQ(archive_.get_total_work(txn, root.block_hash), 5);
  EXPECT_EQ(archive_.get_total_work(txn, child.block_hash), 12);
  // Roots are listed as children of the zero hash.
  EXPECT_EQ(archive_.get_main_successors(txn, MainBlockHash()), MainHashSet{root.block_hash});
  EXPECT_EQ(archive_.get_main_successors(txn, root.block_hash), MainHashSet{child.block_hash});
  // Storing a block also writes an empty child set for it, unless it already has one.
  EXPECT_TRUE(archive_.get_main_successors(txn, child.block_hash).empty());

  // Storing a block again keeps its children.
  archive_.put_main_header_info(txn, root);
  EXPECT_EQ(archive_.get_main_successors(txn, root.block_hash), MainHashSet{child.block_hash});

  const auto orphan = header_info(main_hash(3), main_hash(9), 2);
  auto e = error_of([&] { archive_.put_main_header_info(txn, orphan); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text(), "no mainchain header info for block hash " + main_hash(9).to_string());
  // The parent is looked up before the first write, so a refused header info leaves no partial
  // record.
  EXPECT_EQ(archive_.try_get_main_height(txn, orphan.block_hash), std::nullopt);
  EXPECT_EQ(archive_.try_get_main_header_info(txn, orphan.block_hash), std::nullopt);
}

TEST_F(MainchainRecords, BlockInfosFollowTheirHeaderInfoAndParent) {
  auto txn = write();
  const auto root = header_info(main_hash(1), MainBlockHash(), 0);
  const auto child = header_info(main_hash(2), root.block_hash, 1);
  archive_.put_main_header_info(txn, root);
  // The block's own header info is looked up first, so this error names the child; the next one
  // names the root, whose block info is absent.
  auto before_header =
      error_of([&] { archive_.put_main_block_info(txn, child.block_hash, BlockInfo{}); });
  ASSERT_TRUE(before_header);
  EXPECT_EQ(before_header->text(),
            "no mainchain header info for block hash " + child.block_hash.to_string());
  archive_.put_main_header_info(txn, child);
  auto before_parent =
      error_of([&] { archive_.put_main_block_info(txn, child.block_hash, BlockInfo{}); });
  ASSERT_TRUE(before_parent);
  EXPECT_EQ(before_parent->text(),
            "no mainchain block info for block hash " + root.block_hash.to_string());
  archive_.put_main_block_info(txn, root.block_hash, BlockInfo{});
  archive_.put_main_block_info(txn, child.block_hash, BlockInfo{});
  EXPECT_EQ(archive_.get_main_block_info(txn, child.block_hash), BlockInfo{});
}

// Judgements made when the block info arrives after the committed header.
TEST_F(MainchainRecords, BlockInfoJudgesTheCommittedHeader) {
  auto txn = write();
  const MainBlockHash r = add_main(txn, 1, MainBlockHash());
  const BlockHash s0 = add_header(txn, side_header(std::nullopt, r));
  // A commitment to a header not stored yet records nothing.
  const BlockHash later = side_header(std::nullopt, r, 77).hash();
  // s0 builds on r and has no sidechain parent, so a commitment in any child of r verifies it.
  const MainBlockHash m1 = add_main(txn, 2, r, s0);
  const MainBlockHash n1 = add_main(txn, 3, r, later);
  EXPECT_TRUE(archive_.get_bmm_results(txn, later).empty());
  EXPECT_EQ(archive_.get_bmm_results(txn, s0), (BmmResults{{m1, BmmResult::Verified}}));  // genesis

  // Children of s0: one built on m1, one on n1 (where s0 was never verified).
  const BlockHash s1 = add_header(txn, side_header(s0, m1));
  const BlockHash s2 = add_header(txn, side_header(s0, n1));
  // m2 is a child of m1, on which s1 builds, and s0 was verified in m1, an ancestor of m2; both
  // conditions hold.
  const MainBlockHash m2 = add_main(txn, 4, m1, s1);
  // The mainchain parent matches here, but s0 was verified only in m1, which is not on the line of
  // n2, so s2 fails.
  const MainBlockHash n2 = add_main(txn, 5, n1, s2);
  // A commitment outside a child of the header's mainchain parent fails.
  const MainBlockHash m3 = add_main(txn, 6, m2, s1);
  // m3 is a child of m2 while s1 builds on m1. Its failure is added beside the verified entry for
  // m2 and does not replace it.
  EXPECT_EQ(archive_.get_bmm_results(txn, s1),
            (BmmResults{{m2, BmmResult::Verified}, {m3, BmmResult::Failed}}));
  EXPECT_EQ(archive_.get_bmm_results(txn, s2), (BmmResults{{n2, BmmResult::Failed}}));

  // The same block info again leaves one entry, with the new judgement.
  archive_.put_main_block_info(txn, m2, BlockInfo{.bmm_commitment = s1, .events = {}});
  // Results are keyed by mainchain block, so storing m2 again overwrites its entry and the count
  // stays at two.
  EXPECT_EQ(archive_.get_bmm_results(txn, s1).size(), 2u);
  EXPECT_EQ(archive_.get_bmm_result(txn, s1, m2), BmmResult::Verified);
}

TEST_F(MainchainRecords, GameDataIsNotFetchedWhileTheGameIsOff) {
  // A null config, or a start height above 5,000,000, gives none before game::fetch is reached.
  EXPECT_EQ(Archive::fetch_main_game_data(header_info(main_hash(1), MainBlockHash(), 5'000'000)),
            std::nullopt);
}

}  // namespace
}  // namespace halvern::archive
