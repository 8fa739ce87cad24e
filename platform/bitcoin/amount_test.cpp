/*
 * Pins the limits of checked amount arithmetic and of the coin text parser, mostly with values
 * that just fit or miss by one satoshi. Failures are compared by kind, and for the arithmetic by
 * message too.
 */
#include "platform/bitcoin/amount.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace platform::bitcoin {
namespace {

constexpr Amount kMax = std::numeric_limits<Amount>::max();

TEST(Amount, CheckedArithmeticFailsOutsideTheRange) {
  EXPECT_EQ(checked_add(kMax - 1, 1), kMax);
  EXPECT_EQ(checked_sub(5, 5), 0u);
  try {
    checked_add(kMax, 1);
    // Runs only if the call above returned. It does not stop the test, so the later checks still
    // run.
    ADD_FAILURE();
  } catch (const AmountError& e) {
    EXPECT_EQ(e.kind(), AmountError::Kind::Overflow);
    EXPECT_STREQ(e.what(), "Bitcoin amount overflow");
  }
  try {
    checked_sub(4, 5);
    ADD_FAILURE();
  } catch (const AmountError& e) {
    EXPECT_EQ(e.kind(), AmountError::Kind::Underflow);
    EXPECT_STREQ(e.what(), "Bitcoin amount underflow");
  }
  // These add up to exactly 2^64 - 1; the second list is one larger and must throw.
  const Amount fits[] = {kMax - 10, 4, 6};
  EXPECT_EQ(checked_sum(fits), kMax);
  const Amount too_many[] = {kMax - 10, 4, 7};
  EXPECT_THROW(checked_sum(too_many), AmountError);
}

TEST(Amount, ParsesWholeCoinTexts) {
  struct Case {
    const char* text;
    Amount sats;
  };
  // The largest text equals 2^64 - 1 satoshis, and the row of leading zeros shows that they use up
  // length but add no value.
  const Case cases[] = {
      {"0", 0},
      {"1", 100'000'000},
      {"0.00000001", 1},
      {"12.5", 1'250'000'000},
      {".5", 50'000'000},
      {"5.", 500'000'000},
      {"184467440737.09551615", kMax},
      {"000000000000000000000000000000000000000000000001", 100'000'000},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_coin_amount(c.text), c.sats) << c.text;
}

TEST(Amount, RefusesOtherTexts) {
  using Kind = ParseAmountError::Kind;
  struct Case {
    std::string text;
    Kind kind;
  };
  // Fifty-one zeros would be worth 0, so only the length refuses them. 184467440737.09551616 is
  // 2^64 satoshis and fails when its last digit is added, while the run of nines already fails in
  // a multiplication by ten.
  const Case cases[] = {
      {"", Kind::Empty},
      {std::string(51, '0'), Kind::TooLong},
      {".", Kind::InvalidCharacter},
      {"-1", Kind::InvalidCharacter},
      {"+1", Kind::InvalidCharacter},
      {" 1", Kind::InvalidCharacter},
      {"1.2.3", Kind::InvalidCharacter},
      {"1e3", Kind::InvalidCharacter},
      {"1 BTC", Kind::InvalidCharacter},
      {"0.000000001", Kind::TooPrecise},
      {"0.000000010", Kind::TooPrecise},
      {"184467440737.09551616", Kind::TooBig},
      {"99999999999999999999", Kind::TooBig},
  };
  for (const Case& c : cases) {
    try {
      parse_coin_amount(c.text);
      ADD_FAILURE() << c.text;
    } catch (const ParseAmountError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.text;
    }
  }
}

}  // namespace
}  // namespace platform::bitcoin
