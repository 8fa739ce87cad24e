/*
 * Tests verify() on published cases, on a hand-built forest of eight leaves and on malformed
 * input. The tests keep two outcomes apart: a well-formed proof that does not match the roots
 * returns false, while a malformed one throws Error. The hand-built tests start from one valid
 * proof of leaf 0 and change one aspect at a time.
 */
#include "platform/utreexo/proof.hpp"

#include <gtest/gtest.h>

#include "platform/utreexo/error.hpp"
#include "platform/utreexo/test_cases.hpp"

namespace platform::utreexo {
namespace {

using test::from_hex;
using test::leaf;
using test::published_cases;

TEST(UtreexoProof, PublishedProofCases) {
  const auto& cases = published_cases().at("proof_tests");
  // With an empty list the loop would check nothing and the test would pass.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump());
    std::vector<TaggedHash> roots;
    for (const auto& r : c.at("roots")) roots.push_back(test::root_from_hex(r));
    Proof proof;
    for (const auto& t : c.at("targets")) proof.targets.push_back(t);
    for (const auto& h : c.at("proofhashes")) proof.hashes.push_back(from_hex(h));
    std::vector<Hash> leaves;
    for (const auto& v : c.at("target_preimages")) leaves.push_back(leaf(v));
    EXPECT_EQ(verify(c.at("numleaves"), roots, proof, leaves), c.at("expected").get<bool>());
  }
}

// A forest of 8 leaves 0..7: one tree, root on row 3.
struct EightLeaves {
  std::vector<TaggedHash> roots;
  EightLeaves() {
    // These four are nodes 8 to 11; their parents are 12 and 13, and the root is 14.
    Hash l01 = parent_hash(leaf(0), leaf(1)), l23 = parent_hash(leaf(2), leaf(3));
    Hash l45 = parent_hash(leaf(4), leaf(5)), l67 = parent_hash(leaf(6), leaf(7));
    roots = {TaggedHash::some(parent_hash(parent_hash(l01, l23), parent_hash(l45, l67)))};
  }
  // Siblings of leaf 0: leaf 1 (position 1), node 9 (leaves 2, 3), node 13 (leaves 4..7).
  Proof proof_of_leaf0() const {
    // The order matters, as verify() takes the hashes in sequence: position 1 completes node 8, 9
    // completes 12, and 13 completes the root.
    return {{0},
            {leaf(1), parent_hash(leaf(2), leaf(3)),
             parent_hash(parent_hash(leaf(4), leaf(5)), parent_hash(leaf(6), leaf(7)))}};
  }
};

TEST(UtreexoProof, WrongLeafOrRootIsFalseNotError) {
  EightLeaves f;
  Proof p = f.proof_of_leaf0();
  std::vector<Hash> good = {leaf(0)}, wrong = {leaf(9)};
  EXPECT_TRUE(verify(8, f.roots, p, good));
  EXPECT_FALSE(verify(8, f.roots, p, wrong));
  // The leaf at the wrong position: leaf 0 claimed at position 1.
  Proof moved = p;
  // Position 1 is a right child, so the first join hashes leaf 1 followed by leaf 0, which gives
  // another parent.
  moved.targets = {1};
  EXPECT_FALSE(verify(8, f.roots, moved, good));
  // An empty root never matches, even a computed all-zero value.
  std::vector<TaggedHash> empty_root = {TaggedHash{}};
  EXPECT_FALSE(verify(8, empty_root, p, good));
  // Hashes beyond those needed are ignored, as the accumulator's check does.
  Proof extra = p;
  extra.hashes.push_back(leaf(42));
  // The climb asks for three siblings and never reads the fourth hash.
  EXPECT_TRUE(verify(8, f.roots, extra, good));
}

TEST(UtreexoProof, MalformedProofsAreErrors) {
  EightLeaves f;
  Proof p = f.proof_of_leaf0();
  struct Case {
    const char* name;
    uint64_t num_leaves;
    std::vector<TaggedHash> roots;
    Proof proof;
    std::vector<Hash> leaves;
    std::string text;
  };
  Proof short_proof = p;
  // Two hashes remain, so the climb reaches node 12 and finds none for its sibling 13.
  short_proof.hashes.pop_back();
  // Each case must pass the checks that come before the one it aims at. The case under no root
  // therefore gives two roots for 6 leaves, because verify() compares the root count before it
  // looks at targets. In the ancestor case, 0 joins its sibling into 8, which is already a target.
  // With no leaves, position 0 is still within max_position(0), so the error is the missing root
  // and not the range.
  std::vector<Case> cases = {
      {"too few hashes", 8, f.roots, short_proof, {leaf(0)}, "malformed proof: too few hashes"},
      {"targets and leaves differ", 8, f.roots, p, {leaf(0), leaf(1)},
       "malformed proof: 1 targets for 2 leaf hashes"},
      {"repeated target", 8, f.roots, {{0, 0}, p.hashes}, {leaf(0), leaf(0)},
       "malformed proof: target 0 is repeated"},
      {"target and its ancestor", 8, f.roots, {{0, 8}, p.hashes}, {leaf(0), leaf(1)},
       "malformed proof: position 8 is both a target and computed"},
      {"position beyond the forest", 8, f.roots, {{15}, {}}, {leaf(0)},
       "target position 15 lies beyond the forest"},
      // 6 leaves: trees on rows 2 and 1; position 6 is a leaf slot under no tree.
      {"position under no root", 6, {f.roots[0], f.roots[0]}, {{6}, {}}, {leaf(0)},
       "Could not find the root position for row 0"},
      {"roots do not fit the leaf count", 6, f.roots, p, {leaf(0)},
       "1 roots do not fit a forest of 6 leaves"},
      {"no forest at all", 0, {}, {{0}, {}}, {leaf(0)},
       "Could not find the root position for row 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      verify(c.num_leaves, c.roots, c.proof, c.leaves);
      // This failure is not fatal, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      // Comparing the whole text checks the numbers carried by the error as well as its kind.
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

}  // namespace
}  // namespace platform::utreexo
