/*
 * Covers the filling of patterns, including placeholders without a value, and the lookup of a
 * pattern by kind, including a kind the table has no row for.
 */
#include "platform/error/texts.hpp"

#include <gtest/gtest.h>

#include "platform/error/error.hpp"

namespace platform {
namespace {

TEST(Fill, ReplacesPlaceholdersInOrder) {
  EXPECT_EQ(fill("no ancestor with depth {} for block {}", {"3", "ab"}),
            "no ancestor with depth 3 for block ab");
  EXPECT_EQ(fill("{}{}", {"{}", "x"}), "{}x");  // a value is never read as a pattern
  EXPECT_EQ(fill("a {} b {}", {"1"}), "a 1 b {}");
  EXPECT_EQ(fill("plain", {"unused"}), "plain");
  // Numbered placeholders may come in any order: {1} takes "Msg" before {0} takes "field".
  EXPECT_EQ(fill("message `{1}`: `{0}`", {"field", "Msg"}), "message `Msg`: `field`");
  // Index 2 is past the single value and "x" is no digit, so both stay.
  EXPECT_EQ(fill("{2} {x}", {"a"}), "{2} {x}");
  EXPECT_EQ(fill("", {}), "");
}

enum class Kind { First, Second };
constexpr TextTable<Kind, 2> kTexts({
    {Kind::First, "first"},
    {Kind::Second, "second {}"},
});

TEST(TextTable, FormatsEachKindsPattern) {
  EXPECT_EQ(kTexts.format(Kind::First), "first");
  EXPECT_EQ(kTexts.format(Kind::Second, {"x"}), "second x");
  static_assert(kTexts.pattern(Kind::Second) == "second {}");
}

TEST(TextTable, AKindPastTheTableIsABrokenInvariant) {
  enum class Longer { First, Second, Third };
  constexpr TextTable<Longer, 2> short_table({{Longer::First, "a"}, {Longer::Second, "b"}});
  // Third has index 2, which is not below the table's two rows.
  EXPECT_THROW(short_table.format(Longer::Third), Fatal);
}

}  // namespace
}  // namespace platform
