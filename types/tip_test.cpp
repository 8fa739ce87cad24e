/*
 * Pins the stored bytes and debug text of a Tip, and checks that two damaged copies of those bytes
 * are refused.
 */
#include "types/tip.hpp"

#include <gtest/gtest.h>

#include "types/test_fixtures.hpp"

namespace halvern_types {
namespace {

using namespace testing;

TEST(Tip, StorageLayoutAndRefusals) {
  std::array<uint8_t, 32> main = filled32(0);
  main[0] = 0x01;  // internal order: shown last in the mainchain text
  Tip tip{hashes::BlockHash(filled32(0xaa)), platform::bitcoin::BlockHash(main)};
  Bytes bytes = platform::record::to_bytes(tip);
  Bytes expected(32, 0xaa);
  // The main hash is stored as a byte string, so its length 32 comes first as a little-endian u64;
  // the sidechain hash has no such prefix.
  for (uint8_t b : {0x20, 0, 0, 0, 0, 0, 0, 0}) expected.push_back(b);
  expected.insert(expected.end(), main.begin(), main.end());
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(platform::record::from_bytes<Tip>(bytes), tip);
  EXPECT_EQ(tip.debug(), "Tip { block_hash: " + repeat("aa", 32) +
                             ", main_block_hash: " + repeat("00", 31) + "01 }");

  Bytes wrong_length = bytes;
  // Offset 32 is the low byte of that length, so the main hash now claims 31 bytes.
  wrong_length[32] = 0x1f;
  EXPECT_NE(storage_error<Tip>(wrong_length), "no error");
  EXPECT_EQ(storage_error<Tip>(Bytes(bytes.begin(), bytes.end() - 1)),
            "io error: unexpected end of file");
}

}  // namespace
}  // namespace halvern_types
