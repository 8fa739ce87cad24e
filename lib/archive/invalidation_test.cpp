/*
 * Checks that invalidating a block removes its whole subtree from the archive's tables and the
 * side tips, while siblings, ancestors and BMM results stay. SetUp commits a small forked
 * sidechain with bodies, accumulators and two connected tips. One test cuts it in the middle, the
 * other uses an unknown hash and then the root.
 */
#include <gtest/gtest.h>

#include "lib/archive/archive.hpp"
#include "lib/archive/test_support.hpp"

namespace halvern::archive {
namespace {

using halvern_types::BmmResult;
using testing::ArchiveTest;
using testing::body;
using testing::error_of;
using testing::side_header;
using testing::transaction;

// s0 - s1 - s2a - s3
//         \- s2b
//    \- o
class Invalidation : public ArchiveTest {
 protected:
  void SetUp() override {
    auto txn = write();
    r_ = add_main(txn, 1, MainBlockHash());
    s0_ = add_header(txn, side_header(std::nullopt, r_));
    s1_ = add_header(txn, side_header(s0_, r_));
    o_ = add_header(txn, side_header(s0_, r_, 1));
    s2a_ = add_header(txn, side_header(s1_, r_));
    s2b_ = add_header(txn, side_header(s1_, r_, 1));
    s3_ = add_header(txn, side_header(s2a_, r_));
    // m1 is a child of r_, as the header of s1_ requires, but s0_ was never verified, so the
    // result is Failed.
    m1_ = add_main(txn, 2, r_, s1_);
    // Transaction 1 is shared with o_, outside the subtree of s1_; 2 is in s1_ and s2a_, and 3 in
    // s2a_ alone. s2b_ and s3_ get no body, so the walk also meets blocks without one.
    archive_.put_body(txn, s1_, body({1, 2}));
    archive_.put_body(txn, s2a_, body({2, 3}));
    archive_.put_body(txn, o_, body({1}));
    for (const auto& block : {s1_, s2a_, s2b_, s3_})
      archive_.put_accumulator(txn, block, Accumulator());
    const auto& tips = archive_.side_tips();
    // Two connected tips let s0_ take over as best once s1_ is gone.
    tips.connect_sidechain_tip(txn, r_, 1, s0_,
                               side_tips::SidechainHeaderData::from(archive_.get_header(txn, s0_)));
    tips.connect_sidechain_tip(txn, m1_, 2, s1_,
                               side_tips::SidechainHeaderData::from(archive_.get_header(txn, s1_)));
    txn.commit();
  }
  MainBlockHash r_, m1_;
  BlockHash s0_, s1_, o_, s2a_, s2b_, s3_;
};

TEST_F(Invalidation, ForgetsTheSubtreeAndRemembersItsHashes) {
  auto txn = write();
  EXPECT_EQ(archive_.side_tips().best_side_tip(txn)->first, s1_);
  archive_.invalidate_block(txn, s1_);
  // Reads the skip-list table directly to see that the raw entries are gone too.
  auto skips = txn.create_db("exponential_ancestors");
  for (const auto& block : {s1_, s2a_, s2b_, s3_}) {
    SCOPED_TRACE(block.to_string());
    EXPECT_TRUE(archive_.invalidated_block(txn, block));
    EXPECT_EQ(error_of([&] { archive_.get_header(txn, block); })->kind(), Error::Kind::NoHeader);
    EXPECT_EQ(archive_.try_get_height(txn, block), std::nullopt);
    EXPECT_FALSE(archive_.contains_body(txn, block));
    EXPECT_EQ(archive_.try_get_accumulator(txn, block), std::nullopt);
    EXPECT_EQ(archive_.try_get_successors(txn, block), std::nullopt);
    EXPECT_EQ(txn.get(skips, block.as_bytes()), std::nullopt);
    EXPECT_EQ(archive_.side_tips().try_get_sidechain_tip(txn, block), std::nullopt);
  }
  EXPECT_FALSE(archive_.invalidated_block(txn, s0_));
  EXPECT_FALSE(archive_.invalidated_block(txn, o_));
  // s0_ stays, so its child set must lose s1_ and keep o_.
  EXPECT_EQ(archive_.get_successors(txn, s0_), std::set<BlockHash>{o_});
  // Inclusions outside the subtree stay; those only inside it go.
  EXPECT_EQ(archive_.get_tx_inclusions(txn, transaction(1).txid()),
            (std::map<BlockHash, uint32_t>{{o_, 0}}));
  EXPECT_TRUE(archive_.get_tx_inclusions(txn, transaction(2).txid()).empty());
  EXPECT_TRUE(archive_.get_tx_inclusions(txn, transaction(3).txid()).empty());
  // BMM results are kept; the best candidate is chosen among the rest.
  EXPECT_EQ(archive_.try_get_bmm_result(txn, s1_, m1_), BmmResult::Failed);
  EXPECT_EQ(archive_.side_tips().best_side_tip(txn)->first, s0_);

  // The writers do not consult the record: the header comes back, its old children do not.
  archive_.put_header(txn, side_header(s0_, r_));
  // s2a_ went with the subtree, so a header naming it as parent is refused even though s1_ is
  // back.
  EXPECT_EQ(error_of([&] { archive_.put_header(txn, side_header(s2a_, r_)); })->kind(),
            Error::Kind::InvalidPrevSideHash);
}

TEST_F(Invalidation, RootsAndUnknownHashes) {
  auto txn = write();
  const BlockHash unknown = side_header(std::nullopt, r_, 77).hash();
  // With no header stored there is no parent set to edit, so the roots still list s0_ below.
  archive_.invalidate_block(txn, unknown);
  EXPECT_TRUE(archive_.invalidated_block(txn, unknown));
  EXPECT_EQ(archive_.get_successors(txn, std::nullopt), std::set<BlockHash>{s0_});

  archive_.invalidate_block(txn, s0_);
  // The set of roots is kept under the empty parent and is left empty, not deleted.
  EXPECT_TRUE(archive_.get_successors(txn, std::nullopt).empty());
  for (const auto& block : {s0_, s1_, o_, s2a_, s2b_, s3_})
    EXPECT_TRUE(archive_.invalidated_block(txn, block));
  EXPECT_EQ(archive_.side_tips().best_side_tip(txn), std::nullopt);
}

}  // namespace
}  // namespace halvern::archive
