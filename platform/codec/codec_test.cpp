/*
 * Checks the codec's byte-level primitives against fixed bytes and exact texts: integers written
 * through a Writer into a byte vector and read back in the same order, the wording of decode
 * failures, the limit on reservations and the UTF-8 validator. Failures are compared as whole
 * strings, so a change of wording breaks these tests just as a change of behaviour does.
 */
#include "platform/codec/codec.hpp"

#include <gtest/gtest.h>

namespace platform::codec {
namespace {

template <class F>
std::string decode_failure(F&& f) {
  try {
    f();
  } catch (const DecodeError& e) {
    return e.what();
  }
  return "no error";
}

TEST(Codec, IntegersRoundTripInBothByteOrders) {
  Bytes out;
  VectorSink sink(out);
  Writer w(sink);
  w.le<uint32_t>(0x01020304);
  w.be<uint32_t>(0x01020304);
  w.le<int16_t>(-2);
  // Bit 100 lies above the low 64 bits, so a round trip that dropped the upper half would give
  // back 7.
  w.le<u128>((u128{1} << 100) + 7);
  w.boolean(true);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{4, 3, 2, 1, 1, 2, 3, 4}));
  Reader r(out);
  EXPECT_EQ(r.le<uint32_t>(), 0x01020304u);
  EXPECT_EQ(r.be<uint32_t>(), 0x01020304u);
  EXPECT_EQ(r.le<int16_t>(), -2);
  EXPECT_TRUE(r.le<u128>() == (u128{1} << 100) + 7);
  EXPECT_TRUE(r.boolean());
  EXPECT_TRUE(r.empty());
}

TEST(Codec, DecodeFailuresCarryTheirTexts) {
  Bytes two{0x02, 0x00};
  EXPECT_EQ(decode_failure([&] { Reader(two).le<uint32_t>(); }), "io error: unexpected end of file");
  EXPECT_EQ(decode_failure([&] { Reader(two).boolean(); }),
            "invalid u8 while decoding bool, expected 0 or 1, found 2");
  EXPECT_EQ(DecodeError::invalid_variant(5, 3).text(),
            "invalid value: integer `5`, expected variant index 0 <= i < 3");
  EXPECT_EQ(DecodeError::invalid_tag(7).text(), "tag for enum is not valid, found 7");
}

TEST(Codec, ReservationNeverExceedsWhatTheInputCanHold) {
  Bytes ten(10);
  Reader r(ten);
  // Ten bytes hold two whole items of four bytes, 10 / 4 = 2, however many are claimed.
  EXPECT_EQ(r.reservation(UINT64_MAX, 4), 2u);
  EXPECT_EQ(r.reservation(1, 4), 1u);
  // With a size of zero the input's length sets no limit, so a fixed ceiling has to.
  EXPECT_LE(r.reservation(UINT64_MAX, 0), 4096u);
}

TEST(Utf8, ValidationReportsWhereAndHowItFailed) {
  struct Case {
    Bytes bytes;
    std::string expected;  // empty: valid
  };
  std::vector<Case> cases = {
      {{'a', 'b'}, ""},
      {{0xE2, 0x82, 0xAC}, ""},                                 // euro sign
      {{'a', 0xFF}, "invalid utf-8 sequence of 1 bytes from index 1"},
      {{'a', 0xE2, 0x82}, "incomplete utf-8 byte sequence from index 1"},
      {{0xE2, 0x28, 0xA1}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{0xF0, 0x90, 0x28}, "invalid utf-8 sequence of 2 bytes from index 0"},
      {{0xED, 0xA0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {{0xC0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},        // overlong
  };
  for (const auto& c : cases) {
    auto err = validate_utf8(c.bytes);
    EXPECT_EQ(err ? err->text() : "", c.expected);
  }
}

}  // namespace
}  // namespace platform::codec
