/*
 * Pins canonical encodings as hex text, so a change of layout, tag or byte order fails a
 * comparison. The values go through canonical_hex, which also checks that the counted size agrees
 * with the bytes built. The length test writes to a counting sink instead, so the 32-bit limit is
 * reached without building a list that long.
 */
#include "platform/record/canonical.hpp"

#include <gtest/gtest.h>

#include "platform/record/test_records.hpp"

namespace platform::record {
namespace {

using namespace testing;

template <class T>
std::string canonical_hex(const T& v) {
  auto bytes = canonical_bytes(v);
  EXPECT_EQ(canonical_size(v), bytes.size());
  return to_hex(bytes);
}

TEST(Canonical, ShapesAndTags) {
  using Address = std::array<uint8_t, 20>;
  EXPECT_EQ(canonical_hex(std::optional<Hash32>{}), "00");
  EXPECT_EQ(canonical_hex(std::optional<Hash32>{filled(0xAB)}), "01" + repeat("ab", 32));
  // One count for the list and none for its fixed arrays: two elements of 20 bytes give 40 zero
  // bytes.
  EXPECT_EQ(canonical_hex(std::vector<Address>(2)), "02000000" + repeat("00", 40));
  EXPECT_EQ(canonical_hex(Choice{Empty{}}), "00");
  EXPECT_EQ(canonical_hex(Choice{filled(0xAB)}), "01" + repeat("ab", 32));
  EXPECT_EQ(canonical_hex(Choice{Pair{filled(1), 0x01020304}}), "02" + repeat("01", 32) + "04030201");
  // 5000 is 0x1388, stored low byte first as 88 13, after tag 03 for the fourth alternative.
  EXPECT_EQ(canonical_hex(Choice{uint64_t{5000}}), "038813000000000000");
  EXPECT_EQ(canonical_hex(std::string("hi")), "020000006869");
  EXPECT_EQ(canonical_hex(std::pair<bool, int16_t>{true, -2}), "01feff");
  EXPECT_EQ(canonical_hex(platform::codec::u128{1} << 64), "00000000000000000100000000000000");
  // Entries follow the map's key order, so key 1 comes first although it is listed second.
  EXPECT_EQ(canonical_hex(std::map<uint8_t, bool>{{2, false}, {1, true}}), "0200000001010200");
}

TEST(Canonical, RecordSkipsFieldsOutsideTheHashedForm) {
  Everything e = sample();
  std::string expected = "01" + repeat("ab", 32) +                                  // parent
                         "04000000" "00" "01" + repeat("01", 32) + "02" +           // items
                         repeat("02", 32) + "07000000" "03" "8813000000000000" +    //
                         "020000006869" "01" +                                      // memo, flag
                         "02000000" "0100000061" "0100000000000000"                 // totals
                         "0100000062" "0200000000000000" +                          //
                         "fffeff" +                                                 // pair
                         "03000000000000000100000000000000" +                       // big
                         "03000000010203" "0908";                                   // bytes, fixed
  EXPECT_EQ(canonical_hex(e), expected);
  e.not_hashed = 7;
  EXPECT_EQ(canonical_hex(e), expected);
}

TEST(Canonical, LengthBeyond32BitsIsAnEncodeError) {
  platform::codec::CountingSink counter;
  platform::codec::Writer w(counter);
  // One past the largest count that fits. It throws before writing anything, so the counter below
  // holds just the second call's four bytes.
  EXPECT_THROW(write_canonical_length(w, size_t{1} << 32), platform::codec::EncodeError);
  write_canonical_length(w, 0xFFFFFFFF);
  EXPECT_EQ(counter.count(), 4u);
}

}  // namespace
}  // namespace platform::record
