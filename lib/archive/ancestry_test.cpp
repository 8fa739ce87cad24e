/*
 * Checks the archive's sidechain ancestry queries against plain vectors of block hashes in which
 * the index is the block's distance from the vector's first block. The base fixture commits one
 * mainchain block and a 70-header chain on it; each test then opens its own transaction, and one
 * adds forks and another adds bodies before querying. A derived fixture adds a second tree of
 * 100,000 headers with a short fork, to run the same queries over long distances.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lib/archive/archive.hpp"
#include "lib/archive/test_support.hpp"

namespace halvern::archive {
namespace {

using testing::ArchiveTest;
using testing::body;
using testing::error_of;
using testing::side_header;

// A chain of headers on one mainchain block; element i is at height i.
class SidechainAncestry : public ArchiveTest {
 protected:
  // The default map is 64 MiB (64 << 20 bytes); the long chain passes a larger one.
  explicit SidechainAncestry(uint64_t map_size = uint64_t{64} << 20) : ArchiveTest(map_size) {}

  // The mainchain block goes in first, because a header whose `prev_main_hash` is unknown is
  // refused. The commit is what lets the read transactions of the tests see the chain.
  void SetUp() override {
    auto txn = write();
    root_ = add_main(txn, 1, MainBlockHash());
    chain_ = extend(txn, std::nullopt, 70, 0);
    txn.commit();
  }

  // `count` headers on top of `parent`, told apart from other branches by `salt`.
  std::vector<BlockHash> extend(WriteTxn& txn, std::optional<BlockHash> parent, uint32_t count,
                                uint32_t salt) const {
    std::vector<BlockHash> out;
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      out.push_back(add_header(txn, side_header(parent, root_, salt)));
      // `parent` is a by-value copy used as the cursor: each new header becomes the parent of the
      // next, so an absent parent starts a new tree at height 0.
      parent = out.back();
    }
    return out;
  }

  MainBlockHash root_;
  std::vector<BlockHash> chain_;
};

TEST_F(SidechainAncestry, NthAncestorJumpsThroughTheSkipLists) {
  auto txn = read();
  const BlockHash& tip = chain_[69];
  // The tip is at height 69, so 69 is the largest valid distance. Skip entries span powers of two:
  // 64 is one of them, while 13 = 8 + 4 + 1 needs several steps.
  for (uint32_t n : {0u, 1u, 2u, 3u, 5u, 7u, 13u, 32u, 33u, 64u, 68u, 69u}) {
    EXPECT_EQ(archive_.get_nth_ancestor(txn, tip, n), chain_[69 - n]) << n;
  }
  // Distance 0 reads nothing: any hash comes back.
  const BlockHash unknown = side_header(std::nullopt, root_, 1234).hash();
  EXPECT_EQ(archive_.get_nth_ancestor(txn, unknown, 0), unknown);
  // 70 is the first distance past the root.
  auto too_far = error_of([&] { archive_.get_nth_ancestor(txn, tip, 70); });
  ASSERT_TRUE(too_far);
  EXPECT_EQ(too_far->text(), "no ancestor with depth 70 for block " + tip.to_string());
  // From distance 1 on the block's height is needed, so an unstored hash gives NoHeight and not
  // the missing-ancestor error.
  auto no_height = error_of([&] { archive_.get_nth_ancestor(txn, unknown, 1); });
  ASSERT_TRUE(no_height);
  EXPECT_EQ(no_height->kind(), Error::Kind::NoHeight);
}

TEST_F(SidechainAncestry, LocatorsHoldThePowerOfTwoAncestors) {
  auto txn = read();
  // Heights lie on both sides of a power of two: height 3 stops at distance 2, while height 4
  // gains distance 4, which lands on the root.
  const struct {
    uint32_t height;
    std::vector<uint32_t> distances;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {2, {1, 2}},
      {3, {1, 2}},
      {4, {1, 2, 4}},
      {5, {1, 2, 4}},
      {8, {1, 2, 4, 8}},
      {9, {1, 2, 4, 8}},
      {64, {1, 2, 4, 8, 16, 32, 64}},
      {69, {1, 2, 4, 8, 16, 32, 64}},
  };
  for (const auto& c : cases) {
    std::vector<BlockHash> expected;
    for (uint32_t d : c.distances) expected.push_back(chain_[c.height - d]);
    EXPECT_EQ(archive_.get_block_locator(txn, chain_[c.height]), expected) << c.height;
  }
}

TEST_F(SidechainAncestry, DescendantsAndCommonAncestors) {
  // The queries run in the write transaction itself, which sees its own uncommitted headers.
  auto txn = write();
  const auto fork = extend(txn, chain_[40], 15, 1);         // heights 41..55
  const auto sibling = extend(txn, chain_[9], 1, 2);        // height 10
  const auto other_tree = extend(txn, std::nullopt, 3, 3);  // heights 0..2
  const BlockHash unknown = side_header(std::nullopt, root_, 999).hash();

  // Equal hashes count as descent even when the block was never stored.
  EXPECT_TRUE(archive_.is_descendant(txn, unknown, unknown));
  EXPECT_TRUE(archive_.is_descendant(txn, chain_[3], chain_[69]));
  EXPECT_FALSE(archive_.is_descendant(txn, chain_[69], chain_[3]));
  EXPECT_TRUE(archive_.is_descendant(txn, chain_[40], fork.back()));
  // `chain_[41]` has the same height as the fork's first block but lies on the other branch.
  EXPECT_FALSE(archive_.is_descendant(txn, chain_[41], fork.back()));
  EXPECT_EQ(error_of([&] { archive_.is_descendant(txn, chain_[1], unknown); })->kind(),
            Error::Kind::NoHeight);

  EXPECT_EQ(archive_.last_common_ancestor(txn, chain_[69], chain_[12]), chain_[12]);
  EXPECT_EQ(archive_.last_common_ancestor(txn, chain_[10], sibling[0]), chain_[9]);
  // The arguments are tried in both orders because the heights differ, 55 against 69.
  EXPECT_EQ(archive_.last_common_ancestor(txn, fork.back(), chain_[69]), chain_[40]);
  EXPECT_EQ(archive_.last_common_ancestor(txn, chain_[69], fork.back()), chain_[40]);
  // A separate parentless block starts this tree, so there is no shared root, even between two
  // blocks of height 0.
  EXPECT_EQ(archive_.last_common_ancestor(txn, other_tree.back(), chain_[69]), std::nullopt);
  EXPECT_EQ(archive_.last_common_ancestor(txn, other_tree[0], chain_[0]), std::nullopt);
}

TEST_F(SidechainAncestry, WalksAndMissingBodies) {
  auto txn = write();
  Ancestors root_walk = archive_.ancestors(txn, chain_[0]);
  EXPECT_EQ(root_walk.next(), chain_[0]);
  EXPECT_EQ(root_walk.next(), std::nullopt);
  // `nth` counts the block itself as 0: from height 10, 4 is height 6, the root is 10, and 11 is
  // past the end.
  EXPECT_EQ(archive_.ancestors(txn, chain_[10]).nth(4), chain_[6]);
  EXPECT_EQ(archive_.ancestors(txn, chain_[10]).nth(11), std::nullopt);

  // Bodies at heights 1, 3 and 4 leave 0, 2 and 5 as the gaps up to height 5.
  for (uint32_t h : {1u, 3u, 4u})
    archive_.put_body(txn, chain_[h], body({}, static_cast<uint8_t>(h)));
  EXPECT_EQ(archive_.get_missing_bodies(txn, chain_[5], std::nullopt),
            (std::vector<BlockHash>{chain_[0], chain_[2], chain_[5]}));
  EXPECT_EQ(archive_.get_missing_bodies(txn, chain_[5], chain_[1]),
            (std::vector<BlockHash>{chain_[2], chain_[5]}));
  EXPECT_TRUE(archive_.get_missing_bodies(txn, chain_[5], chain_[5]).empty());
  // The range after height 2 is 3 and 4, and both have bodies.
  EXPECT_TRUE(archive_.get_missing_bodies(txn, chain_[4], chain_[2]).empty());

  auto missing = archive_.iter_missing_bodies(txn, chain_[69], 0);
  std::vector<BlockHash> first_three;
  // Takes three items from a walk that has 67 to give: 70 blocks less 3 bodies.
  for (int i = 0; i < 3; ++i) first_three.push_back(*missing.next());
  EXPECT_EQ(first_three, (std::vector<BlockHash>{chain_[0], chain_[2], chain_[5]}));
}

TEST_F(SidechainAncestry, ReverseWalksComeOutLowestFirst) {
  auto txn = read();
  const struct {
    uint32_t block, first;
  } cases[] = {{69, 0}, {69, 5}, {69, 37}, {69, 69}, {69, 70}, {31, 0}, {32, 0}, {0, 0}, {63, 31}};
  for (const auto& c : cases) {
    // The clamp keeps the start from passing the end. For {69, 70} both are 70, so the expected
    // walk is empty.
    std::vector<BlockHash> expected(chain_.begin() + std::min(c.first, c.block + 1),
                                    chain_.begin() + c.block + 1);
    std::vector<BlockHash> walked;
    auto walk = archive_.ancestors_rev(txn, chain_[c.block], c.first);
    while (auto item = walk.next()) {
      EXPECT_EQ(item->first, item->second.hash());
      walked.push_back(item->first);
    }
    EXPECT_EQ(walked, expected) << c.block << " from " << c.first;
  }
  const BlockHash unknown = side_header(std::nullopt, root_, 999).hash();
  // Making the walk and taking its first item both happen inside the lambda, so the error may come
  // from either.
  EXPECT_EQ(error_of([&] { archive_.ancestors_rev(txn, unknown, 0).next(); })->kind(),
            Error::Kind::NoHeight);
}

// A long chain: ancestor queries stay logarithmic.
class LongChain : public SidechainAncestry {
 protected:
  LongChain() : SidechainAncestry(uint64_t{1} << 30) {}
  void SetUp() override {
    // The base set-up must run first: it stores `root_`, on which the long chain's headers are
    // built too.
    SidechainAncestry::SetUp();
    // In batches: a smaller write transaction keeps LMDB's dirty-page list short.
    std::optional<BlockHash> parent;
    for (int batch = 0; batch < 10; ++batch) {
      auto txn = write();
      // Salt 7 sets this chain's parentless block apart from that of `chain_`, which makes it a
      // separate tree.
      auto part = extend(txn, parent, 10'000, 7);
      long_.insert(long_.end(), part.begin(), part.end());
      parent = long_.back();
      txn.commit();
    }
    auto txn = write();
    // The fork covers heights 50,001 to 50,010.
    fork_ = extend(txn, long_[50'000], 10, 8);
    txn.commit();
  }
  std::vector<BlockHash> long_, fork_;
};

TEST_F(LongChain, AncestorQueries) {
  auto txn = read();
  const BlockHash& tip = long_.back();
  EXPECT_EQ(archive_.get_nth_ancestor(txn, tip, 99'999), long_[0]);
  EXPECT_EQ(archive_.get_nth_ancestor(txn, tip, 12'345), long_[99'999 - 12'345]);
  EXPECT_TRUE(archive_.is_descendant(txn, long_[1], tip));
  EXPECT_FALSE(archive_.is_descendant(txn, long_[50'001], fork_.back()));
  EXPECT_EQ(archive_.last_common_ancestor(txn, tip, fork_.back()), long_[50'000]);
  EXPECT_EQ(archive_.last_common_ancestor(txn, tip, chain_.back()), std::nullopt);
  // The tip is at height 99,999. The largest power of two within it is 2^16 = 65,536, so the
  // distances 2^0 to 2^16 make 17 entries.
  EXPECT_EQ(archive_.get_block_locator(txn, tip).size(), 17u);
}

}  // namespace
}  // namespace halvern::archive
