#include "platform/frost/group.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/frost/error.hpp"
#include "platform/frost/vectors_for_test.hpp"

namespace platform::frost {
namespace {

using test::unhex;
using test::vectors;

TEST(FrostGroup, PointDecodingMatchesIndependentImplementationAndRefusesIdentity) {
  const auto& cases = vectors().at("points");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at("reason").get<std::string>());
    auto bytes = unhex(c.at("encoding"));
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

TEST(FrostGroup, ScalarDecodingRefusesNonCanonical) {
  const auto& cases = vectors().at("scalars");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at("reason").get<std::string>());
    auto bytes = unhex(c.at("encoding"));
    EXPECT_EQ(is_canonical_scalar(std::span<const uint8_t, 32>(bytes.data(), 32)), c.at("canonical").get<bool>());
    if (c.at("canonical").get<bool>()) {
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), Scalar::decode(bytes).bytes().begin()));
    } else {
      EXPECT_THROW(Scalar::decode(bytes), Error);
    }
  }
  EXPECT_THROW(Scalar::decode(std::vector<uint8_t>(33, 0)), Error);
}

TEST(FrostGroup, ZeroAndIdentityAreHandled) {
  Point b = Point::base();
  Scalar zero, one = Scalar::from_u64(1), two = Scalar::from_u64(2);
  EXPECT_TRUE(Point::base_mul(zero).is_identity());
  EXPECT_TRUE((zero * b).is_identity());
  EXPECT_TRUE((two * Point()).is_identity());
  EXPECT_EQ(b + Point(), b);
  EXPECT_TRUE((b - b).is_identity());
  EXPECT_EQ(Point::base_mul(two), b + b);
  EXPECT_EQ(Point::base_mul(-one) + b, Point());
  // L - 1 is -1.
  auto l_minus_1 = unhex("ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  EXPECT_EQ(Scalar::decode(l_minus_1), -one);
  EXPECT_TRUE((Scalar::decode(l_minus_1) + one).is_zero());
}

}  // namespace
}  // namespace platform::frost
