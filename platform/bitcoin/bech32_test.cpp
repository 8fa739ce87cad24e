/*
 * Table-driven tests of the Bech32 codec and of the segwit address decoder built on the same
 * checksum. Valid strings are decoded, compared by variant and encoded again; invalid ones must
 * throw a Bech32Error whose kind matches the table exactly, so the tables also pin which error
 * wins when a string could be refused for several reasons.
 */
#include "platform/bitcoin/bech32.hpp"

#include <gtest/gtest.h>

namespace platform::bitcoin {
namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a signed char can hold.
std::string lowercase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The decoder has to find the variant by itself, and the encoder writes lower case only, so
// "A12UEL5L" must come back as "a12uel5l".
TEST(Bech32, PublishedValidStringsRoundTrip) {
  struct Case {
    std::string text;
    Bech32Variant variant;
  };
  // The two built strings are 90 characters long, the Bech32 maximum (2 + 82 + 6 and 2 + 83 + 5).
  // Their prefix is itself "1", as the last '1' in a string is the separator.
  const Case cases[] = {
      {"A12UEL5L", Bech32Variant::Bech32},
      {"a12uel5l", Bech32Variant::Bech32},
      {"an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
       Bech32Variant::Bech32},
      {"abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", Bech32Variant::Bech32},
      {"11" + std::string(82, 'q') + "c8247j", Bech32Variant::Bech32},
      {"split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w", Bech32Variant::Bech32},
      {"?1ezyfcl", Bech32Variant::Bech32},
      {"A1LQFN3A", Bech32Variant::Bech32m},
      {"a1lqfn3a", Bech32Variant::Bech32m},
      {"abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx", Bech32Variant::Bech32m},
      {"11" + std::string(83, 'l') + "udsr8", Bech32Variant::Bech32m},
      {"split1checkupstagehandshakeupstreamerranterredcaperredlc445v", Bech32Variant::Bech32m},
      {"?1v759aa", Bech32Variant::Bech32m},
  };
  for (const Case& c : cases) {
    Bech32Data d = bech32_decode(c.text);
    EXPECT_EQ(d.variant, c.variant) << c.text;
    EXPECT_EQ(bech32_encode(d.hrp, d.data, d.variant), lowercase(c.text));
  }
}

TEST(Bech32, PublishedInvalidStrings) {
  using K = Bech32Error::Kind;
  struct Case {
    std::string text;
    K kind;
  };
  // The literals after \x7f and \x80 are split because a hex escape takes every hex digit that
  // follows, here the '1' and more. A leading '1', which leaves the prefix empty, counts as a
  // missing separator, and "li1dgmt3" has five characters after the separator where a checksum
  // needs six.
  const Case cases[] = {
      {" 1nwldj5", K::InvalidCharacter},
      {"\x7f" "1axkwrx", K::InvalidCharacter},
      {"\x80" "1eym55h", K::InvalidCharacter},
      {"an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx",
       K::TooLong},
      {"pzry9x0s0muk", K::MissingSeparator},
      {"1pzry9x0s0muk", K::MissingSeparator},
      {"x1b4n0q5v", K::InvalidCharacter},
      {"li1dgmt3", K::TooShortChecksum},
      {"de1lg7wt\xff", K::InvalidCharacter},
      {"A1G7SGD8", K::InvalidChecksum},
      {"10a06t8", K::MissingSeparator},
      {"1qzzfhee", K::MissingSeparator},
      {"A12uEL5L", K::MixedCase},
      {"a12uel5m", K::InvalidChecksum},
  };
  for (const Case& c : cases) {
    try {
      bech32_decode(c.text);
      // Reached only when nothing was thrown; an exception of another type passes the handler and
      // fails the test as well.
      ADD_FAILURE() << c.text;
    } catch (const Bech32Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.text << ": " << e.what();
    }
  }
}

TEST(SegwitAddress, PublishedInvalidAddresses) {
  using K = Bech32Error::Kind;
  struct Case {
    const char* text;
    K kind;
  };
  // The first data character is the witness version: 'q' is 0 and needs Bech32, 'p' (1) to 's'
  // (16) need Bech32m, and '3' is 17, past the last version. In "bc1gmk9yu" the six characters
  // after the separator are all checksum, so no version remains.
  const Case cases[] = {
      // A checksum of the other variant for the version.
      {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqh2y7hd", K::WrongVariant},
      {"tb1z0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqglt7rf", K::WrongVariant},
      {"BC1S0XLXVLHEMJA6C4DQV22UAPCTQUPFHLXM9H8Z3K2E72Q4K9HCZ7VQ54WELL", K::WrongVariant},
      {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kemeawh", K::WrongVariant},
      {"tb1q0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq24jc47", K::WrongVariant},
      {"bc1p38j9r5y49hruaue7wxjce0updqjuyyx0kh56v8s25huc6995vvpql3jow4", K::InvalidCharacter},
      {"BC130XLXVLHEMJA6C4DQV22UAPCTQUPFHLXM9H8Z3K2E72Q4K9HCZ7VQ7ZWS8R", K::InvalidWitnessVersion},
      {"bc1pw5dgrnzv", K::InvalidProgramLength},
      {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7v8n0nx0muaewav253zgeav",
       K::InvalidProgramLength},
      {"BC1QR508D6QEJXTDG4Y5R3ZARVARYV98GJ9P", K::InvalidProgramLength},
      {"tb1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq47Zagq", K::MixedCase},
      {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7v07qwwzcrf", K::InvalidPadding},
      {"tb1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vpggkg4j", K::InvalidPadding},
      {"bc1gmk9yu", K::MissingWitnessVersion},
  };
  for (const Case& c : cases) {
    try {
      segwit_address_decode(c.text);
      ADD_FAILURE() << c.text;
    } catch (const Bech32Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.text << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace platform::bitcoin
