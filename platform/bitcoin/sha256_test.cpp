/*
 * Compares the one-shot hashes with known digests, and the incremental hasher with the one-shot
 * form.
 */
#include "platform/bitcoin/sha256.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "platform/bitcoin/hex.hpp"

namespace platform::bitcoin {
namespace {

// Views the characters of `s` in place, so they must outlive the result.
std::span<const uint8_t> text_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Sha256, PublishedDigests) {
  EXPECT_EQ(hex_encode(sha256(text_bytes(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_encode(sha256(text_bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256d(text_bytes("abc")), sha256(sha256(text_bytes("abc"))));
}

TEST(Sha256, StreamingMatchesOneShotAcrossBlockBoundaries) {
  std::string input(200, 'x');
  // The values are i * 7 modulo 256, all different over 200 positions, so lost or swapped bytes
  // change the digest.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7);
  // SHA-256 works on 64-byte blocks: 63, 64 and 65 split around a boundary, while 0 and 200 leave
  // one write empty.
  for (size_t split : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{200}}) {
    Sha256d h;
    h.write(text_bytes(std::string_view(input).substr(0, split)));
    h.write(text_bytes(std::string_view(input).substr(split)));
    EXPECT_EQ(h.finalize(), sha256d(text_bytes(input))) << split;
  }
}

}  // namespace
}  // namespace platform::bitcoin
