/*
 * Checks the tree root by merging text instead of hashes: each leaf is its label and each merge
 * wraps its two children in parentheses, so the resulting string spells out the tree's shape and
 * child order.
 */
#include "types/util/cbmt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern_types::util::cbmt {
namespace {

struct Node {
  std::string text;
  size_t position = 0;
};

const auto kMerge = [](const Node& l, const Node& r) {
  return Node{"(" + l.text + " " + r.text + ")"};
};

std::string root_of(size_t n) {
  std::vector<Node> leaves;
  for (size_t i = 0; i < n; ++i) leaves.push_back({"L" + std::to_string(i)});
  return root(leaves, kMerge).text;
}

TEST(Cbmt, Shapes) {
  const std::string expected[] = {
      "", "L0", "(L0 L1)", "((L1 L2) L0)", "((L0 L1) (L2 L3))", "(((L3 L4) L0) (L1 L2))",
  };
  for (size_t n = 0; n < std::size(expected); ++n) EXPECT_EQ(root_of(n), expected[n]) << n;
}

TEST(Cbmt, QueueMatchesTheArrayLayout) {
  for (size_t n = 1; n <= 33; ++n) {
    std::vector<std::string> t(2 * n - 1);
    for (size_t i = 0; i < n; ++i) t[n - 1 + i] = "L" + std::to_string(i);
    // Node p has children 2p+1 and 2p+2, so p counts down to have both ready. For n = 5 the leaves
    // fill t[4..8] and t[3] = (L3 L4).
    for (size_t p = n - 1; p-- > 0;) t[p] = "(" + t[2 * p + 1] + " " + t[2 * p + 2] + ")";
    EXPECT_EQ(root_of(n), t[0]) << n;
  }
}

TEST(Cbmt, RootPositionIsZero) {
  std::vector<Node> leaves(7);
  EXPECT_EQ(root(leaves, kMerge).position, 0u);
}

}  // namespace
}  // namespace halvern_types::util::cbmt
