/*
 * Tests the CompactSize writer, reader and length function at the edges of each width, then the
 * inputs that the reader must refuse. Hex text is used on both sides so that the exact bytes are
 * visible.
 */
#include "platform/bitcoin/compact_size.hpp"

#include <gtest/gtest.h>

#include "platform/bitcoin/hex.hpp"

namespace platform::bitcoin {
namespace {

codec::Bytes encode(uint64_t n) {
  codec::Bytes out;
  codec::VectorSink sink(out);
  codec::Writer w(sink);
  write_compact_size(w, n);
  return out;
}

TEST(CompactSize, BoundariesOfEachWidth) {
  struct Case {
    uint64_t n;
    const char* hex;
  };
  // Each pair holds the smallest and largest value of a width; the nine-byte form is tested at its
  // smallest only.
  const Case cases[] = {
      {0, "00"},           {0xfc, "fc"},
      {0xfd, "fdfd00"},    {0xffff, "fdffff"},
      {0x10000, "fe00000100"}, {0xffffffff, "feffffffff"},
      {0x100000000, "ff0000000001000000"},
  };
  for (const Case& c : cases) {
    codec::Bytes bytes = encode(c.n);
    EXPECT_EQ(hex_encode(bytes), c.hex);
    EXPECT_EQ(compact_size_len(c.n), bytes.size());
    // The writer takes any 64-bit number but the reader stops at kMaxCompactSize, so the last two
    // values are only written.
    if (c.n <= kMaxCompactSize) {
      codec::Reader r(bytes);
      EXPECT_EQ(read_compact_size(r), c.n);
      EXPECT_TRUE(r.empty());
    }
  }
}

TEST(CompactSize, ReadingRefusesNonCanonicalOversizedAndTruncated) {
  const char* bad[] = {
      "fdfc00",              // 252 in three bytes
      "fe0000ffff",          // below 2^16 in five bytes
      "ff00000000ffffffff",  // below 2^32 in nine bytes
      "fe01000002",          // one past the largest accepted count
      "fd00",                // truncated
      "",
  };
  // The empty string fails on the marker byte itself, "fd00" on the second byte of the number.
  for (const char* hex : bad) {
    codec::Bytes bytes = hex_decode(hex);
    codec::Reader r(bytes);
    EXPECT_THROW(read_compact_size(r), codec::DecodeError) << hex;
  }
  // Little-endian 00 00 00 02 is 0x02000000, the limit itself, which is still accepted.
  codec::Bytes max = hex_decode("fe00000002");
  codec::Reader r(max);
  EXPECT_EQ(read_compact_size(r), kMaxCompactSize);
}

TEST(CompactSize, VarBytesDoNotTrustTheLength) {
  // The claimed length passes the limit check, so the failure has to come from the missing bytes.
  codec::Bytes claim = hex_decode("fe00000002aabb");  // claims 32 MiB, holds two bytes
  codec::Reader r(claim);
  EXPECT_THROW(read_var_bytes(r), codec::DecodeError);
}

}  // namespace
}  // namespace platform::bitcoin
