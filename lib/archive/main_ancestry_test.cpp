/*
 * Checks the mainchain skip lists and the walks built on them: nth ancestor, descent, shared
 * lineage, last common ancestor and the header info iterators. SetUp commits a trunk long enough
 * for several skip levels and for three iterator batches, plus a branch that makes heights
 * overlap. Expected results are indexes into these two vectors, so height arithmetic can be read
 * straight from them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lib/archive/archive.hpp"
#include "lib/archive/test_support.hpp"

namespace halvern::archive {
namespace {

using testing::ArchiveTest;
using testing::error_of;
using testing::main_hash;

// A mainchain of 71 blocks (element i at height i) and a branch of 10 blocks on block 30.
class MainchainAncestry : public ArchiveTest {
 protected:
  void SetUp() override {
    auto txn = write();
    MainBlockHash prev;
    // The first parent is the zero hash, which makes chain_[0] the root.
    for (uint32_t i = 0; i <= 70; ++i) chain_.push_back(prev = add_main(txn, i + 1, prev));
    prev = chain_[30];
    // branch_[0] and chain_[31] are siblings at height 31, both on chain_[30].
    for (uint32_t i = 0; i < 10; ++i) branch_.push_back(prev = add_main(txn, 1000 + i, prev));
    txn.commit();
  }
  std::vector<MainBlockHash> chain_, branch_;  // branch_[i] at height 31 + i
};

TEST_F(MainchainAncestry, SkipListsHoldTheAncestorsAtPowersOfTwo) {
  auto txn = write();
  auto skips = txn.create_db("exponential_main_ancestors");
  const struct {
    uint32_t height;
    // From height 2 on, the length is the number of powers of two, starting at 2, that fit in the
    // height: 2, 4 and 8 for height 8, and up to 64 for height 70.
    size_t length;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {8, 3}, {9, 3}, {64, 6}, {70, 6}};
  for (const auto& c : cases) {
    auto list = encoding::MainHashList::decode(
        *txn.get(skips, encoding::MainHash::encode(chain_[c.height])));
    ASSERT_EQ(list.size(), c.length) << c.height;
    // 2u << i gives 2, 4, 8 and so on; for height 70 the last entry, i = 5, is 64 blocks up at
    // chain_[6].
    for (size_t i = 0; i < list.size(); ++i)
      EXPECT_EQ(list[i], chain_[c.height - (2u << i)]) << c.height;
  }
}

TEST_F(MainchainAncestry, NthAncestor) {
  auto txn = read();
  // Mixes powers of two, odd distances and sums such as 69 = 64 + 4 + 1; 70 lands on the root.
  for (uint32_t n : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 13u, 64u, 69u, 70u})
    EXPECT_EQ(archive_.get_nth_main_ancestor(txn, chain_[70], n), chain_[70 - n]) << n;
  // branch_[9] is at height 40, so 12 steps cross the fork and end at 28 on the trunk.
  EXPECT_EQ(archive_.get_nth_main_ancestor(txn, branch_[9], 12), chain_[28]);
  EXPECT_EQ(archive_.get_nth_main_ancestor(txn, main_hash(5555), 0), main_hash(5555));
  auto too_far = error_of([&] { archive_.get_nth_main_ancestor(txn, chain_[70], 71); });
  ASSERT_TRUE(too_far);
  EXPECT_EQ(too_far->text(),
            "no mainchain ancestor with depth 71 for block " + chain_[70].to_string());
  EXPECT_EQ(error_of([&] { archive_.get_nth_main_ancestor(txn, main_hash(5555), 1); })->kind(),
            Error::Kind::NoMainHeight);
}

TEST_F(MainchainAncestry, DescentLineageAndCommonAncestors) {
  auto txn = read();
  EXPECT_TRUE(archive_.is_main_descendant(txn, main_hash(5555), main_hash(5555)));
  EXPECT_TRUE(archive_.is_main_descendant(txn, chain_[3], chain_[70]));
  // branch_[4] is at height 35, five blocks above the fork block.
  EXPECT_TRUE(archive_.is_main_descendant(txn, chain_[30], branch_[4]));
  EXPECT_FALSE(archive_.is_main_descendant(txn, chain_[4], chain_[3]));
  // Equal heights leave zero steps to climb, so two different hashes cannot be related.
  EXPECT_FALSE(archive_.is_main_descendant(txn, chain_[31], branch_[0]));
  EXPECT_FALSE(archive_.is_main_descendant(txn, chain_[35], branch_[4]));

  const struct {
    MainBlockHash a, b;
    bool shared;
    MainBlockHash common;
  } cases[] = {
      {chain_[70], chain_[70], true, chain_[70]},  {chain_[70], chain_[12], true, chain_[12]},
      {chain_[31], branch_[0], false, chain_[30]}, {branch_[9], chain_[70], false, chain_[30]},
      {chain_[1], chain_[0], true, chain_[0]},
  };
  // Both argument orders are tried because the code climbs from whichever block is higher.
  for (const auto& c : cases) {
    EXPECT_EQ(archive_.shared_mainchain_lineage(txn, c.a, c.b), c.shared);
    EXPECT_EQ(archive_.shared_mainchain_lineage(txn, c.b, c.a), c.shared);
    EXPECT_EQ(archive_.last_common_main_ancestor(txn, c.a, c.b), c.common);
    EXPECT_EQ(archive_.last_common_main_ancestor(txn, c.b, c.a), c.common);
  }
  auto write_txn = write();
  const MainBlockHash split_a = add_main(write_txn, 2000, chain_[1]);
  // split_b is at height 3 and split_a at 2. Levelling moves split_b to chain_[2], a sibling of
  // split_a, so the two meet at their parent.
  const MainBlockHash split_b = add_main(write_txn, 2001, chain_[2]);
  EXPECT_EQ(archive_.last_common_main_ancestor(write_txn, split_a, split_b), chain_[1]);
}

TEST_F(MainchainAncestry, HeaderInfoWalks) {
  auto txn = read();
  EXPECT_EQ(archive_.main_parent_header_info(txn, archive_.get_main_header_info(txn, chain_[0])),
            std::nullopt);
  EXPECT_EQ(archive_.main_parent_header_info(txn, archive_.get_main_header_info(txn, chain_[5]))
                ->block_hash,
            chain_[4]);

  auto from_root = archive_.main_ancestor_header_infos(txn, chain_[0]);
  EXPECT_EQ(from_root.next()->block_hash, chain_[0]);
  EXPECT_EQ(from_root.next(), std::nullopt);
  EXPECT_EQ(archive_.main_ancestor_header_infos(txn, MainBlockHash()).next(), std::nullopt);

  // The first row needs three batches of 32, 32 and 7 items; the third starts one past the end;
  // the last crosses the fork from height 29 to 33.
  const struct {
    MainBlockHash block;
    uint32_t start;
    std::vector<MainBlockHash> expected;
  } cases[] = {
      {chain_[70], 0, chain_},
      {chain_[70], 70, {chain_[70]}},
      {chain_[70], 71, {}},
      {branch_[2], 29, {chain_[29], chain_[30], branch_[0], branch_[1], branch_[2]}},
  };
  for (const auto& c : cases) {
    std::vector<MainBlockHash> walked;
    auto walk = archive_.mainchain_ancestors_rev(txn, c.block, c.start);
    while (auto info = walk.next()) walked.push_back(info->block_hash);
    EXPECT_EQ(walked, c.expected) << c.start;
  }
  // The walk reads the block's header info before any height, hence this kind and not
  // NoMainHeight.
  EXPECT_EQ(
      error_of([&] { archive_.mainchain_ancestors_rev(txn, main_hash(5555), 0).next(); })->kind(),
      Error::Kind::NoMainHeaderInfo);
}

}  // namespace
}  // namespace halvern::archive
