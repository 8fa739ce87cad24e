/*
 * Pins the byte order of the mainchain hashes in text, in storage and in comparisons, along with
 * the errors for bad text. The last test covers the general hex functions, which keep the byte
 * order and report the position of a bad digit.
 */
#include "platform/bitcoin/hashes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/bitcoin/hex.hpp"

namespace platform::bitcoin {
namespace {

TEST(Hashes, TextIsReversedHexOfTheInternalBytes) {
  std::array<uint8_t, 32> bytes{};
  // Each byte equals its index, so any misplaced byte shows in the text.
  for (size_t i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(i);
  Txid txid(bytes);
  EXPECT_EQ(txid.to_string(), "1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100");
  EXPECT_EQ(Txid::parse(txid.to_string()), txid);

  // The last pair of digits becomes the first stored byte.
  BlockHash h = BlockHash::parse(std::string(62, '0') + "01");
  EXPECT_EQ(h.bytes()[0], 1);
  // The other 31 bytes have to stay zero, which rules out a digit written to both ends.
  EXPECT_TRUE(std::all_of(h.bytes().begin() + 1, h.bytes().end(), [](uint8_t b) { return b == 0; }));

  // Upper-case digits are accepted but printed in lower case.
  std::string upper = "ABCDEF" + std::string(58, '0');
  EXPECT_EQ(BlockHash::parse(upper).to_string(), "abcdef" + std::string(58, '0'));
}

TEST(Hashes, ParseFailures) {
  struct Case {
    std::string text;
    ParseHashError::Kind kind;
    const char* message;
  };
  // "0x" plus 62 digits is 64 characters long, so it passes the length check and fails on the 'x';
  // no prefix is stripped here. 66 digits are well-formed hex but still the wrong length.
  const Case cases[] = {
      {std::string(63, '0'), ParseHashError::Kind::InvalidLength, "failed to parse hex"},
      {std::string(66, '0'), ParseHashError::Kind::InvalidLength, "failed to parse hex"},
      {"", ParseHashError::Kind::InvalidLength, "failed to parse hex"},
      {"0x" + std::string(62, '0'), ParseHashError::Kind::InvalidDigit, "failed to parse hex digit"},
      {std::string(63, '0') + "g", ParseHashError::Kind::InvalidDigit, "failed to parse hex digit"},
  };
  for (const Case& c : cases) {
    try {
      Txid::parse(c.text);
      ADD_FAILURE() << c.text;
    } catch (const ParseHashError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.text;
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Hashes, OrderIsBytewiseInInternalOrder) {
  std::array<uint8_t, 32> a{}, b{};
  a[0] = 1;
  b[31] = 2;  // larger when read as reversed text, smaller in internal order
  // The first stored bytes, 0 against 1, decide. As text, b would start with "02" and a with "00",
  // the opposite order.
  EXPECT_LT(BlockHash(b), BlockHash(a));
  EXPECT_TRUE(BlockHash().is_zero());
  EXPECT_FALSE(BlockHash(a).is_zero());
}

TEST(Hex, EncodeAndStrictDecode) {
  EXPECT_EQ(hex_encode(std::vector<uint8_t>{0x00, 0xab, 0xff}), "00abff");
  EXPECT_EQ(hex_decode("00ABff"), (std::vector<uint8_t>{0x00, 0xab, 0xff}));
  EXPECT_TRUE(hex_decode("").empty());
  // Three digits cannot form whole bytes, and the length is checked before any digit.
  EXPECT_THROW(hex_decode("abc"), HexError);
  try {
    hex_decode("0x00");
    ADD_FAILURE();
  } catch (const HexError& e) {
    EXPECT_EQ(e.kind(), HexError::Kind::InvalidDigit);
    // Positions count characters from zero, so the 'x' of the refused prefix is at 1.
    EXPECT_STREQ(e.what(), "invalid hex digit at position 1");
  }
}

}  // namespace
}  // namespace platform::bitcoin
