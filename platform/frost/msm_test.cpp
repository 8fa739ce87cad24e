#include "platform/frost/msm.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/frost/frost.hpp"
#include "platform/frost/vectors_for_test.hpp"

namespace platform::frost::vartime {
namespace {

Scalar random_scalar() {
  std::array<uint8_t, 64> wide;
  os_random(wide);
  return Scalar::from_wide(wide);
}

// Sizes span several window widths; the scalars include zero, one, L − 1 and a scalar whose
// every 2-bit window is the largest signed digit; the points include the identity and repeats.
TEST(FrostMsm, MatchesTheSumOfSingleMultiplications) {
  const Scalar l_minus_1 = Scalar::decode(test::unhex("ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"));
  const Scalar twos = Scalar::decode(test::unhex("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa0a"));
  for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, size_t{300}}) {
    SCOPED_TRACE(n);
    std::vector<Scalar> scalars;
    std::vector<Point> points;
    for (size_t i = 0; i < n; ++i) {
      scalars.push_back(random_scalar());
      points.push_back(Point::base_mul(random_scalar()));
    }
    const Scalar special[] = {Scalar(), Scalar::from_u64(1), l_minus_1, twos};
    for (size_t i = 0; i < n && i < 4; ++i) scalars[i] = special[i];
    if (n > 4) points[4] = Point();
    if (n > 6) points[6] = points[5];

    Point expected;
    std::vector<Element> elements;
    for (size_t i = 0; i < n; ++i) {
      expected = expected + scalars[i] * points[i];
      elements.push_back(Element::of(points[i]));
    }
    EXPECT_EQ(multi_scalar_mul(scalars, elements).encode(), expected);
  }
  EXPECT_EQ(multi_scalar_mul({}, {}).encode(), Point());
}

}  // namespace
}  // namespace platform::frost::vartime
