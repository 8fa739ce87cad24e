/*
 * Compares debug text with literal strings for a record of many shapes, for adapters applied
 * inside containers, and for enums whose variants hold records. Small local types supply the cases
 * the shared test records are not used for: a type with its own debug text, a record without a
 * kName, and an enum that sets kHoldsNamedRecords.
 */
#include "platform/record/debug.hpp"

#include <gtest/gtest.h>

#include "platform/record/test_records.hpp"

namespace platform::record {
namespace {

using namespace testing;

// A type whose debug text is deliberately its own.
struct Special {
  std::string debug_string() const { return "special"; }
};

TEST(Debug, EveryShape) {
  Everything e = sample();
  e.parent.reset();
  // Three variant forms in one list: a bare name, a name with its content in parentheses, and a
  // name followed by fields.
  e.items = {Empty{}, uint64_t{5}, Pair{{}, 7}};
  e.memo = "a\"b\n";
  // 2^64 + 3 needs more than 64 bits, so its text has to come from wide_integer_text.
  e.big = (codec::u128{1} << 64) + 3;
  const std::string pair_txid = "[" + repeat("0, ", 31) + "0]";  // a newtype without a name
  EXPECT_EQ(debug_string(e),
            "Everything { parent: None, items: [Empty, Value(5), Pair { txid: " + pair_txid +
                ", vout: 7 }], memo: \"a\\\"b\\n\", flag: true, totals: {\"a\": 1, \"b\": 2}, "
                "pair: (255, -2), big: 18446744073709551619, bytes: [1, 2, 3], fixed: [9, 8], "
                "not_hashed: 42 }");
  EXPECT_EQ(debug_string(std::optional<Special>(Special{})), "Some(special)");
  EXPECT_EQ(debug_string(codec::i128{-12}), "-12");
  EXPECT_EQ(debug_string(Choice{filled(0)}), "Hash(" + pair_txid + ")");
}

TEST(Debug, ElementAdaptersShowTheirElements) {
  // Puts 0x before plain decimal digits, which is enough to show which keys and elements the
  // adapter reached.
  struct Hex {
    static std::string debug_string(uint32_t v) { return "0x" + std::to_string(v); }
  };
  const std::map<uint32_t, std::vector<uint32_t>> m = {{1, {2, 3}}};
  EXPECT_EQ((debug_string_as<Entries<Hex, Each<Hex>>>(m)), "{0x1: [0x2, 0x3]}");
  EXPECT_EQ(debug_string(std::string("\x01\t\\", 3)), "\"\\u{1}\\t\\\\\"");
}

// A record made for its variant alone: it has no kName.
struct Gap {
  uint32_t index = 0;
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("index", self.index);
  }
};

// Holds records of the model whole, beside a struct variant and a unit.
struct Lookup : std::variant<Pair, Gap, Empty> {
  using variant::variant;
  static constexpr bool kHoldsNamedRecords = true;
  // Looked up by the variant's index, so the names must stay in the order Pair, Gap, Empty.
  static constexpr std::array<std::string_view, 3> kVariants = {"Found", "Gap", "Nothing"};
};

TEST(Debug, EnumHoldingNamedRecordsShowsThemWhole) {
  const std::string txid = "[" + repeat("0, ", 31) + "0]";
  EXPECT_EQ(debug_string(Lookup{Pair{{}, 7}}), "Found(Pair { txid: " + txid + ", vout: 7 })");
  EXPECT_EQ(debug_string(Lookup{Gap{3}}), "Gap { index: 3 }");
  EXPECT_EQ(debug_string(Lookup{Empty{}}), "Nothing");
}

}  // namespace
}  // namespace platform::record
