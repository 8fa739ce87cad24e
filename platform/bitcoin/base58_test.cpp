/*
 * Checks Base58 in both directions against fixed pairs, then the errors for foreign characters,
 * then the checksum layer. Error cases compare the kind, and for characters also the reported byte
 * and the message.
 */
#include "platform/bitcoin/base58.hpp"

#include <gtest/gtest.h>

#include "platform/bitcoin/hex.hpp"
#include "platform/codec/codec.hpp"

namespace platform::bitcoin {
namespace {

TEST(Base58, EncodesAndDecodes) {
  struct Case {
    const char* hex;
    const char* text;
  };
  // Rows with leading zero bytes matter most: 0000287fb4cd must keep its two zeros as two leading
  // ones, and ten zero bytes must give ten ones.
  const Case cases[] = {
      {"", ""},
      {"00", "1"},
      {"0000", "11"},
      {"61", "2g"},
      {"626262", "a3gV"},
      {"636363", "aPEr"},
      {"00000000000000000000", "1111111111"},
      {"0000287fb4cd", "11233QC4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base58_encode(hex_decode(c.hex)), c.text) << c.hex;
    EXPECT_EQ(hex_encode(base58_decode(c.text)), c.hex) << c.text;
  }
}

TEST(Base58, RefusesCharactersOutsideTheAlphabet) {
  struct Case {
    std::string text;
    uint8_t byte;
    const char* message;
  };
  // In "abIc" the bad character follows valid ones, so the decoder must name it and not the first
  // character. The byte 0xc3 lies beyond the 128-entry lookup table.
  const Case cases[] = {
      {"0", 0x30, "invalid base58 character 0x30"},
      {"1O", 'O', "invalid base58 character 0x4f"},
      {"abIc", 'I', "invalid base58 character 0x49"},
      {"l", 'l', "invalid base58 character 0x6c"},
      {"a\n", '\n', "invalid base58 character 0xa"},
      {"\xc3\xa9", 0xc3, "invalid base58 character 0xc3"},
  };
  for (const Case& c : cases) {
    try {
      base58_decode(c.text);
      ADD_FAILURE() << c.text;
    } catch (const Base58Error& e) {
      EXPECT_EQ(e.kind(), Base58Error::Kind::InvalidCharacter);
      EXPECT_EQ(e.byte(), c.byte);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Base58Check, VerifiesTheChecksum) {
  // The address paid by the first block's coinbase.
  const char* genesis = "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa";
  EXPECT_EQ(hex_encode(base58check_decode(genesis)), "0062e907b15cbf27d5425399ebf6f0fb50ebb88f18");
  EXPECT_EQ(base58check_encode(hex_decode("0062e907b15cbf27d5425399ebf6f0fb50ebb88f18")), genesis);
  // Twenty zero bytes with version 0.
  EXPECT_EQ(base58check_encode(codec::Bytes(21, 0)), "1111111111111111111114oLvT2");

  // Returns the kind of the error thrown. If nothing is thrown, the failure is recorded and a kind
  // that no call below expects is returned.
  auto kind_of = [](const char* text) {
    try {
      base58check_decode(text);
    } catch (const Base58Error& e) {
      return e.kind();
    }
    ADD_FAILURE() << text;
    return Base58Error::Kind::InvalidCharacter;
  };
  // Only the last character differs from the valid address above.
  EXPECT_EQ(kind_of("1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNb"), Base58Error::Kind::InvalidChecksum);
  // Three ones decode to three zero bytes, one fewer than a checksum needs.
  EXPECT_EQ(kind_of("111"), Base58Error::Kind::TooShort);
  EXPECT_EQ(kind_of(""), Base58Error::Kind::TooShort);
}

}  // namespace
}  // namespace platform::bitcoin
