/*
 * Tests decoding and arithmetic of points and scalars against stored and published vectors, then
 * the edge cases around zero and the identity. Accepted encodings must come back byte for byte,
 * and refused ones must throw. The arithmetic is cross-checked by reaching one value in two ways,
 * such as base multiplication and repeated addition.
 */
#include "platform/frost/group.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/frost/error.hpp"
#include "platform/frost/vectors_for_test.hpp"

namespace platform::frost {
namespace {

using test::published;
using test::unhex;
using test::vectors;

// Checks the length before copying, since a longer value would overrun the array and a shorter one
// leave bytes unset.
Bytes32 bytes32(const std::string& hex) {
  auto v = unhex(hex);
  if (v.size() != 32) throw std::runtime_error("not 32 bytes: " + hex);
  Bytes32 out;
  std::copy(v.begin(), v.end(), out.begin());
  return out;
}

TEST(FrostGroup, PointDecodingMatchesIndependentImplementationAndRefusesIdentity) {
  const auto& cases = vectors().at("points");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at("reason").get<std::string>());
    auto bytes = unhex(c.at("encoding"));
    // The vectors record the identity separately from whether an encoding decodes; Point::decode
    // refuses it, so acceptance needs both conditions.
    bool accept = c.at("decodes").get<bool>() && !c.at("identity").get<bool>();
    if (accept) {
      Bytes32 expected;
      std::copy(bytes.begin(), bytes.end(), expected.begin());
      EXPECT_EQ(Point::decode(bytes).bytes(), expected);
    } else {
      try {
        Point::decode(bytes);
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::MalformedElement);
      }
    }
  }
  const Bytes32& base = Point::base().bytes();
  EXPECT_THROW(Point::decode(codec::ByteView(base).first(31)), Error);
}

// k·B for k = 0..15, reached both by base multiplication and by repeated addition; every
// multiple but the identity decodes to itself, and the published one-way map outputs decode too.
TEST(FrostGroup, PublishedSmallMultiplesAndMappedElements) {
  const nlohmann::json v = published("ristretto255-vectors.json");
  const auto& multiples = v.at("small_multiples");
  ASSERT_EQ(multiples.size(), 16u);
  // Starts as the identity and equals k·B at the top of each round, because B is added only after
  // the comparison.
  Point sum;
  for (uint64_t k = 0; k < multiples.size(); ++k) {
    SCOPED_TRACE(k);
    const Bytes32 expected = bytes32(multiples[k]);
    EXPECT_EQ(Point::base_mul(Scalar::from_u64(k)).bytes(), expected);
    EXPECT_EQ(sum.bytes(), expected);
    sum = sum + Point::base();
    // For k = 0 the expected encoding is the identity's: arithmetic may produce it, but decoding
    // must refuse it.
    if (k == 0) {
      EXPECT_THROW(Point::decode(expected), Error);
    } else {
      EXPECT_EQ(Point::decode(expected).bytes(), expected);
    }
  }
  const auto& mapped = v.at("from_uniform_bytes");
  ASSERT_EQ(mapped.size(), 7u);
  for (const auto& m : mapped) {
    const Bytes32 element = bytes32(m.at("element"));
    EXPECT_EQ(Point::decode(element).bytes(), element);
  }
}

TEST(FrostGroup, PublishedInvalidEncodingsAreRefused) {
  const nlohmann::json v = published("ristretto255-vectors.json");
  const auto& invalid = v.at("invalid_encodings");
  // The exact count keeps a shortened vector file from passing unnoticed.
  ASSERT_EQ(invalid.size(), 29u);
  for (const auto& hex : invalid) {
    SCOPED_TRACE(hex.get<std::string>());
    try {
      Point::decode(unhex(hex));
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::MalformedElement);
    }
  }
}

TEST(FrostGroup, ScalarDecodingRefusesNonCanonical) {
  const auto& cases = vectors().at("scalars");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at("reason").get<std::string>());
    auto bytes = unhex(c.at("encoding"));
    // The fixed-size span assumes 32 bytes in every case, so wrong lengths are left to the check
    // after the loop.
    EXPECT_EQ(is_canonical_scalar(std::span<const uint8_t, 32>(bytes.data(), 32)), c.at("canonical").get<bool>());
    if (c.at("canonical").get<bool>()) {
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), Scalar::decode(bytes).bytes().begin()));
    } else {
      EXPECT_THROW(Scalar::decode(bytes), Error);
    }
  }
  // The value is zero, well below L, so only the length of 33 can cause the refusal.
  EXPECT_THROW(Scalar::decode(std::vector<uint8_t>(33, 0)), Error);
}

TEST(FrostGroup, ZeroAndIdentityAreHandled) {
  Point b = Point::base();
  Scalar zero, one = Scalar::from_u64(1), two = Scalar::from_u64(2);
  EXPECT_TRUE(Point::base_mul(zero).is_identity());
  // The two products take different paths: a zero scalar makes libsodium report failure, which
  // becomes the identity, while an identity point returns before the library is called.
  EXPECT_TRUE((zero * b).is_identity());
  EXPECT_TRUE((two * Point()).is_identity());
  EXPECT_EQ(b + Point(), b);
  EXPECT_TRUE((b - b).is_identity());
  EXPECT_EQ(Point::base_mul(two), b + b);
  EXPECT_EQ(Point::base_mul(-one) + b, Point());
  // L - 1 is -1.
  auto l_minus_1 = unhex("ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // Only the lowest byte differs from L, 0xec in place of 0xed, which makes this the largest
  // scalar that decodes. Adding one must wrap round to zero.
  EXPECT_EQ(Scalar::decode(l_minus_1), -one);
  EXPECT_TRUE((Scalar::decode(l_minus_1) + one).is_zero());
}

}  // namespace
}  // namespace platform::frost
