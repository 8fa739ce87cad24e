/*
 * Checks how the archive ranks two tips and how it picks the best mainchain block that verified a
 * sidechain block. SetUp commits one fixed pair of block trees, and a table of tip pairs runs over
 * them. Changing the work or parent of one node can change several expected winners at once.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/archive/archive.hpp"
#include "lib/archive/test_support.hpp"

namespace halvern::archive {
namespace {

using halvern_types::BmmResult;
using testing::ArchiveTest;
using testing::error_of;
using testing::main_hash;
using testing::side_header;

// Mainchain (total work in brackets):
//   r[1] - a1[2] - a2[3] - a3[4]
//                      \- e3[4]
//                      \- d3[23]
//        \- b1[6] - b2[11]
//        \- c1[2]
// Sidechain (height, mainchain parent): g(0, r) - x1(1, a1) - x2(2, a2) - x3(3, a2)
//                                                         \- x2b(2, a2)
//                                              \- y1(1, b1) - y2(2, b1)
//                                              \- w1(1, r) - w2(2, a2)
//                                       g3(0, a2) - u1(1, a2) - u2(2, a2)
//                                       g2(0, r)
class ForkChoice : public ArchiveTest {
 protected:
  // Parents go in before their children: each child's header needs the parent's hash, and height
  // and total work are derived from the stored parent.
  void SetUp() override {
    auto txn = write();
    r = add_main(txn, 1, MainBlockHash());
    a1 = add_main(txn, 2, r);
    a2 = add_main(txn, 3, a1);
    a3 = add_main(txn, 4, a2);
    e3 = add_main(txn, 5, a2);
    // d3 totals 3 + 20 = 23, so it outweighs a3 and e3 while sharing their parent a2.
    d3 = add_main(txn, 6, a2, std::nullopt, 20);
    // b1 totals 1 + 5 = 6 and outweighs a3 at 4, although it sits two blocks lower.
    b1 = add_main(txn, 7, r, std::nullopt, 5);
    b2 = add_main(txn, 8, b1, std::nullopt, 5);
    c1 = add_main(txn, 9, r);
    g = add_header(txn, side_header(std::nullopt, r));
    // The last argument keeps g2 distinct from g, which has the same parents; x2b differs from x2
    // in the same way.
    g2 = add_header(txn, side_header(std::nullopt, r, 2));
    x1 = add_header(txn, side_header(g, a1));
    x2 = add_header(txn, side_header(x1, a2));
    x3 = add_header(txn, side_header(x2, a2));
    x2b = add_header(txn, side_header(x1, a2, 5));
    y1 = add_header(txn, side_header(g, b1));
    y2 = add_header(txn, side_header(y1, b1));
    w1 = add_header(txn, side_header(g, r, 1));
    w2 = add_header(txn, side_header(w1, a2));
    g3 = add_header(txn, side_header(std::nullopt, a2, 3));
    u1 = add_header(txn, side_header(g3, a2));
    u2 = add_header(txn, side_header(u1, a2));
    txn.commit();
  }

  MainBlockHash r, a1, a2, a3, e3, d3, b1, b2, c1;
  BlockHash g, g2, x1, x2, x3, x2b, y1, y2, w1, w2, g3, u1, u2;
};

TEST_F(ForkChoice, BetterTip) {
  enum Winner { None, A, B };
  // The pre-fork rows fit a block whose mainchain parent lies strictly below the anchors' last
  // common ancestor. For {y1, d3} against {x2, a3} that ancestor is a2, so x1 at height 1 counts
  // and matches y1's height. For {y2, d3} against {x3, a3} it is x1 again, now below y2's height
  // 2, and the heavier tip wins.
  const struct {
    std::string name;
    Tip a, b;
    Winner winner;
  } cases[] = {
      {"identical tips", {x1, a1}, {x1, a1}, None},
      {"two genesis tips", {g, r}, {g2, r}, None},
      {"genesis against a higher tip", {g, b2}, {x1, a1}, B},
      {"higher tip against genesis", {x1, a1}, {g, b2}, A},
      {"same block, equal work", {x1, a1}, {x1, c1}, A},
      {"same block on one line: the lighter anchor", {x1, a2}, {x1, a3}, A},
      {"same block on one line, reversed", {x1, a3}, {x1, a2}, B},
      {"same block on diverging branches: the heavier", {x1, a2}, {x1, b1}, B},
      {"higher with more work", {x1, a1}, {x2, a2}, B},
      {"higher with equal work", {x1, a3}, {x2, a3}, B},
      {"higher with less work, no pre-fork block", {y1, b2}, {x2, a2}, A},
      {"higher with less work, pre-fork block high enough", {y1, d3}, {x2, a3}, B},
      {"higher with less work, reversed", {x2, a3}, {y1, d3}, A},
      {"higher with less work, pre-fork block too low", {y2, d3}, {x3, a3}, A},
      {"equal height and work: lighter anchor of the pre-fork block", {x2, a3}, {w2, e3}, B},
      {"equal height and work: lighter anchor, reversed", {w2, e3}, {x2, a3}, A},
      {"equal height and work: only A has a pre-fork block", {x2, a3}, {u2, e3}, A},
      {"equal height and work: only B has a pre-fork block", {u2, e3}, {x2, a3}, B},
      {"equal height and work: the same block", {x2, a3}, {x2, e3}, A},
      {"equal height and work: equal pre-fork ranks", {x2, a3}, {x2b, e3}, A},
  };
  auto txn = read();
  for (const auto& c : cases) {
    const auto result = archive_.better_tip(txn, c.a, c.b);
    // In the same-block rows the two tips differ only in their anchor, so the anchor alone tells A
    // from B.
    const std::optional<Tip> expected =
        c.winner == None ? std::nullopt : std::optional(c.winner == A ? c.a : c.b);
    EXPECT_EQ(result, expected) << c.name;
  }
}

TEST_F(ForkChoice, BetterTipNeedsHeightsAndTotalWork) {
  auto txn = read();
  const BlockHash unknown = side_header(std::nullopt, r, 99).hash();
  EXPECT_EQ(error_of([&] {
              archive_.better_tip(txn, {unknown, a1}, {x1, a1});
            })->kind(),
            Error::Kind::NoHeight);
  // Both sidechain blocks have heights here, so the missing work is what fails, and the first
  // tip's anchor is the one named.
  auto no_work = error_of([&] {
    archive_.better_tip(txn, {x1, main_hash(70)}, {x2, main_hash(71)});
  });
  ASSERT_TRUE(no_work);
  EXPECT_EQ(no_work->text(),
            "no mainchain header info for block hash " + main_hash(70).to_string());
}

TEST_F(ForkChoice, BestMainVerification) {
  auto txn = write();
  const BlockHash s = add_header(txn, side_header(std::nullopt, r, 50));
  EXPECT_EQ(archive_.try_get_best_main_verification(txn, s), std::nullopt);
  auto none = error_of([&] { archive_.get_best_main_verification(txn, s); });
  ASSERT_TRUE(none);
  EXPECT_EQ(none->kind(), Error::Kind::NoBmmResult);

  // Failed results alone give none.
  const MainBlockHash failed = add_main(txn, 40, a1, s);
  // The commitment sits in a child of a1 while s builds on r, so judge_commitment fails it.
  EXPECT_EQ(archive_.get_bmm_result(txn, s, failed), BmmResult::Failed);
  EXPECT_EQ(archive_.try_get_best_main_verification(txn, s), std::nullopt);

  // Equal total work: the smallest hash bytes, whatever the order of arrival.
  add_main(txn, 32, r, s);
  // Both blocks total 1 + 1 = 2, and the expected winner arrives second, so a first-come rule
  // would fail here.
  const MainBlockHash smaller = add_main(txn, 31, r, s);
  EXPECT_EQ(archive_.get_best_main_verification(txn, s), smaller);
  // A total of 1 + 3 = 4 beats the 2 of both earlier blocks.
  const MainBlockHash heavier = add_main(txn, 33, r, s, 3);
  EXPECT_EQ(archive_.get_best_main_verification(txn, s), heavier);
}

}  // namespace
}  // namespace halvern::archive
