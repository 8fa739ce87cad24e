#include "platform/record/storage.hpp"

#include <gtest/gtest.h>

#include <unordered_map>
#include <unordered_set>

#include "platform/record/test_records.hpp"

namespace platform::record {
namespace {

using namespace testing;
using platform::codec::Bytes;
using platform::codec::DecodeError;

template <class T>
std::string storage_hex(const T& v) {
  auto bytes = to_bytes(v);
  EXPECT_EQ(storage_size(v), bytes.size());
  EXPECT_EQ(from_bytes<T>(bytes), v);
  return to_hex(bytes);
}

TEST(Storage, ShapesAndTags) {
  using Address = std::array<uint8_t, 20>;
  EXPECT_EQ(storage_hex(std::optional<Hash32>{}), "00");
  EXPECT_EQ(storage_hex(std::optional<Hash32>{filled(0xAB)}), "01" + repeat("ab", 32));
  EXPECT_EQ(storage_hex(std::vector<Address>(2)), "0200000000000000" + repeat("00", 40));
  EXPECT_EQ(storage_hex(Choice{Empty{}}), "00000000");
  EXPECT_EQ(storage_hex(Choice{filled(0xAB)}), "01000000" + repeat("ab", 32));
  EXPECT_EQ(storage_hex(Choice{uint64_t{5000}}), "030000008813000000000000");
  EXPECT_EQ(storage_hex(std::string("hi")), "02000000000000006869");
  EXPECT_EQ(storage_hex(std::pair<bool, int16_t>{true, -2}), "01feff");
  EXPECT_EQ(storage_hex(std::map<uint8_t, bool>{{2, false}, {1, true}}), "020000000000000001010200");
}

TEST(Storage, RecordKeepsEveryFieldInOrder) {
  // Unlike the canonical form, the field left out of hashing is stored (the last eight bytes).
  std::string expected = "01" + repeat("ab", 32) +                                   // parent
                         "0400000000000000" "00000000" "01000000" + repeat("01", 32) +  // items
                         "02000000" + repeat("02", 32) + "07000000" +               //
                         "03000000" "8813000000000000" +                            //
                         "02000000000000006869" "01" +                              // memo, flag
                         "0200000000000000" "010000000000000061" "0100000000000000" // totals
                         "010000000000000062" "0200000000000000" +                  //
                         "fffeff" +                                                 // pair
                         "03000000000000000100000000000000" +                       // big
                         "0300000000000000010203" "0908" +                          // bytes, fixed
                         "2a00000000000000";                                        // not_hashed
  EXPECT_EQ(storage_hex(sample()), expected);
}

TEST(Storage, TrailingBytesAreIgnored) {
  Bytes b = to_bytes(Pair{filled(3), 9});
  ASSERT_EQ(b.size(), 36u);
  b.insert(b.end(), {0xDE, 0xAD});
  EXPECT_EQ(from_bytes<Pair>(b), (Pair{filled(3), 9}));
}

TEST(Storage, DecodeErrors) {
  struct Case {
    std::string name, hex;
    std::function<void(const Bytes&)> read;
    std::string error;
  };
  const Case cases[] = {
      {"short record", repeat("00", 35), [](const Bytes& b) { from_bytes<Pair>(b); },
       "io error: unexpected end of file"},
      {"bool", "02", [](const Bytes& b) { from_bytes<bool>(b); },
       "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {"option tag", "02", [](const Bytes& b) { from_bytes<std::optional<uint8_t>>(b); },
       "tag for enum is not valid, found 2"},
      {"variant index", "04000000", [](const Bytes& b) { from_bytes<Choice>(b); },
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"utf8", "0100000000000000ff", [](const Bytes& b) { from_bytes<std::string>(b); },
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"string past end", "0500000000000000616263",
       [](const Bytes& b) { from_bytes<std::string>(b); }, "io error: unexpected end of file"},
      // A count far beyond the input fails at the end of the input, without reserving for it.
      {"huge count", "ffffffffffffff0f" + repeat("00", 8),
       [](const Bytes& b) { from_bytes<std::vector<Everything>>(b); },
       "io error: unexpected end of file"},
      // Sets and maps have one encoding: ordered keys strictly increasing, no key twice.
      {"map out of order", "0200000000000000" "0200" "0100",
       [](const Bytes& b) { from_bytes<std::map<uint8_t, bool>>(b); },
       "keys not in strictly increasing order"},
      {"map duplicate key", "0200000000000000" "0101" "0100",
       [](const Bytes& b) { from_bytes<std::map<uint8_t, bool>>(b); },
       "keys not in strictly increasing order"},
      {"set duplicate key", "0200000000000000" "0700" "0700",
       [](const Bytes& b) { from_bytes<std::set<uint16_t>>(b); },
       "keys not in strictly increasing order"},
      {"hash set duplicate key", "0300000000000000" "07" "09" "07",
       [](const Bytes& b) { from_bytes<std::unordered_set<uint8_t>>(b); }, "duplicate key"},
      {"hash map duplicate key", "0200000000000000" "0701" "0700",
       [](const Bytes& b) { from_bytes<std::unordered_map<uint8_t, bool>>(b); },
       "duplicate key"},
  };
  for (const Case& c : cases) {
    try {
      c.read(unhex(c.hex));
      ADD_FAILURE() << c.name << ": no error";
    } catch (const DecodeError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.name;
    }
  }
}

TEST(Storage, SetOrderIsTheKeyTypesOwn) {
  // 1 then 256 as little-endian u16: increasing as numbers though the bytes decrease.
  EXPECT_EQ(from_bytes<std::set<uint16_t>>(unhex("0200000000000000" "0100" "0001")),
            (std::set<uint16_t>{1, 256}));
  EXPECT_THROW(from_bytes<std::set<uint16_t>>(unhex("0200000000000000" "0001" "0100")),
               DecodeError);
  // Hash collections take any order.
  EXPECT_EQ(from_bytes<std::unordered_set<uint8_t>>(unhex("0200000000000000" "09" "07")),
            (std::unordered_set<uint8_t>{7, 9}));
}

TEST(Storage, MinimumSizesBoundReservations) {
  EXPECT_EQ(storage_min_size<Pair>(), 36u);
  EXPECT_EQ(storage_min_size<Choice>(), 4u);  // the unit variant
  EXPECT_EQ(storage_min_size<Everything>(), 1u + 8 + 8 + 1 + 8 + 3 + 16 + 8 + 2 + 8);
}

}  // namespace
}  // namespace platform::record
