/*
 * Checks the 256-bit number where its limbs meet and where it wraps, through decimal text,
 * arithmetic, shifts, ordering and byte conversion.
 */
#include "lib/types/proto/mainchain/work.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halvern::types::proto::mainchain {
namespace {

const Work kMax = Work(0) - 1;  // 2^256 - 1

TEST(Work, DecimalTextAcrossLimbs) {
  const struct {
    Work work;
    std::string text;
  } cases[] = {
      {0, "0"},
      {10, "10"},
      {~std::uint64_t{0}, "18446744073709551615"},
      {Work(1) << 64, "18446744073709551616"},
      {(Work(1) << 128) + 5, "340282366920938463463374607431768211461"},
      {kMax, "115792089237316195423570985008687907853269984665640564039457584007913129639935"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.work.str(), c.text);
}

TEST(Work, SumsAndDifferencesCarryAcrossLimbsAndWrapAt256Bits) {
  EXPECT_EQ(Work(~std::uint64_t{0}) + 1, Work(1) << 64);
  // The borrow runs through three zero limbs, and adding 1 carries back through all three.
  EXPECT_EQ((Work(1) << 192) - 1 + 1, Work(1) << 192);
  EXPECT_EQ(((Work(1) << 130) - 3).str(), "1361129467683753853853498429727072845821");
  EXPECT_EQ(kMax + 1, Work(0));
  // The lowest limb gives 1 and a borrow; in each higher limb the all-ones subtrahend plus that
  // borrow wraps to 0, leaving 0.
  EXPECT_EQ(Work(0) - kMax, Work(1));
  Work total = 5;
  total += Work(1) << 200;
  total -= 5;
  EXPECT_EQ(total, Work(1) << 200);
}

TEST(Work, ShiftsDropBitsPastTheTop) {
  EXPECT_EQ(Work(0x0102) << 8, Work(0x010200));
  // Of the two set bits, one stays at 255 and the other would be bit 256.
  EXPECT_EQ((Work(3) << 255), Work(1) << 255);
  EXPECT_EQ(Work(1) << 256, Work(0));
  // After the first shift the eight bits straddle limbs 0 and 1; the second moves them wholly into
  // limb 1.
  EXPECT_EQ((Work(0xff) << 60) << 4, Work(0xff) << 64);
}

TEST(Work, OrdersByValueFromTheMostSignificantLimb) {
  // Limb 0 alone would order these the other way round.
  EXPECT_LT(Work(~std::uint64_t{0}), Work(1) << 64);
  EXPECT_GT((Work(1) << 255), (Work(1) << 254) + (Work(1) << 253));
  EXPECT_EQ(Work(7) <=> Work(7), std::strong_ordering::equal);
}

TEST(Work, BytesRoundTripLittleEndianInBigEndianOut) {
  std::array<std::uint8_t, 32> le{};
  for (std::size_t i = 0; i < le.size(); ++i) le[i] = static_cast<std::uint8_t>(i + 1);
  const Work work = work_from_le_bytes(le);
  std::array<std::uint8_t, 32> be = work_to_be_bytes(work);
  for (std::size_t i = 0; i < be.size(); ++i) EXPECT_EQ(be[i], le[31 - i]) << i;
  // The remaining 30 bytes are zero.
  EXPECT_EQ(work_from_le_bytes({0x01, 0x02}), Work(0x0201));
}

}  // namespace
}  // namespace halvern::types::proto::mainchain
