/*
 * Checks the amount, size and parsing helpers with fixed inputs, concentrating on the edges: zero,
 * one sat, whole coins, unit limits and the largest 64-bit count. It needs no window or toolkit
 * context, because the drawing functions are not called.
 */
#include "app/gui/util.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quorvel_node::gui::util {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(AmountTexts, Table) {
  struct Case {
    std::uint64_t sats;
    const char* btc;
    const char* ecx;
    const char* coin;
  };
  const Case cases[] = {
      {0, "\u20BF0", "0.00000000", "0 BTC"},
      {1, "\u20BF0.00000001", "0.00000001", "0.00000001 BTC"},
      {10, "\u20BF0.0000001", "0.00000010", "0.00000010 BTC"},
      {5, "\u20BF0.00000005", "0.00000005", "0.00000005 BTC"},
      {100'000'000, "\u20BF1", "1.00000000", "1 BTC"},
      {150'000'000, "\u20BF1.5", "1.50000000", "1.50000000 BTC"},
      {123'456'789, "\u20BF1.23456789", "1.23456789", "1.23456789 BTC"},
      {kMax, "\u20BF184467440737.09551615", "184467440737.09551615", "184467440737.09551615 BTC"},
  };
  // Each row runs through all three formatters, so one count shows how they differ: 10 sats gives
  // seven decimals in the first, eight in the others.
  for (const Case& c : cases) {
    EXPECT_EQ(show_btc_amount(c.sats), c.btc) << c.sats;
    EXPECT_EQ(ecx(c.sats), c.ecx) << c.sats;
    EXPECT_EQ(coin_amount_text(c.sats), c.coin) << c.sats;
  }
}

TEST(SizeText, Table) {
  EXPECT_EQ(size_text(0), "0 B");
  EXPECT_EQ(size_text(1023), "1023 B");
  EXPECT_EQ(size_text(1024), "1 KiB");
  EXPECT_EQ(size_text(1536), "1.5 KiB");
  // One byte below the MiB limit still counts in KiB, with its full quotient.
  EXPECT_EQ(size_text(1'048'575), "1023.9990234375 KiB");
  EXPECT_EQ(size_text(1'048'576), "1 MiB");
  EXPECT_EQ(size_text(8'388'608), "8 MiB");
  EXPECT_EQ(shortest_decimal(2.5), "2.5");
  EXPECT_EQ(shortest_decimal(1.0), "1");
  EXPECT_EQ(shortest_decimal(0.1), "0.1");
}

TEST(AmountField, ReadsWholeCoinsIntoSatsAndRefusesTheRest) {
  EXPECT_EQ(parse_amount("0.5"), 50'000'000u);
  EXPECT_EQ(parse_amount("1"), 100'000'000u);
  EXPECT_EQ(parse_amount("0.00000001"), 1u);
  EXPECT_EQ(parse_amount("184467440737.09551615"), kMax);
  // The eighth entry is one sat above kMax, so it must be refused and not wrap to 0. The long run
  // of zeros is refused although its value would be one coin.
  for (const char* bad : {"", "abc", "-1", "+1", "1 ", "0.000000001", "1.2.3", "184467440737.09551616",
                          "1 ECX", "000000000000000000000000000000000000000000000000001"}) {
    EXPECT_FALSE(parse_amount(bad).has_value()) << bad;
  }
  // parse_amount refuses "1 ", so surrounding blanks have to be trimmed before parsing.
  EXPECT_EQ(trim("  0.5 \t"), "0.5");
  EXPECT_EQ(trim("   "), "");
}

}  // namespace
}  // namespace quorvel_node::gui::util
