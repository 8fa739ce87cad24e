/*
 * Compares parent_hash() with OpenSSL's general SHA-512/256 on 200 pairs of children. The
 * generator's seed is fixed, so the round number printed on a mismatch leads back to the same
 * pair.
 */
#include "platform/utreexo/hash.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

namespace platform::utreexo {
namespace {

// The one-block shortcut gives what a general SHA-512/256 of left ‖ right gives.
TEST(UtreexoHash, ParentHashIsSha512_256OfBothChildren) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 200; ++i) {
    Hash left, right;
    for (auto& b : left) b = static_cast<uint8_t>(rng());
    // Round 0 joins a random left child with an all-zero right one.
    for (auto& b : right) b = static_cast<uint8_t>(i == 0 ? 0 : rng());
    uint8_t both[64];
    std::copy(left.begin(), left.end(), both);
    std::copy(right.begin(), right.end(), both + 32);
    Hash expected;
    unsigned int len = 0;
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA512-256", nullptr);
    ASSERT_NE(md, nullptr);
    ASSERT_EQ(EVP_Digest(both, sizeof both, expected.data(), &len, md, nullptr), 1);
    EVP_MD_free(md);
    ASSERT_EQ(len, 32u);
    EXPECT_EQ(parent_hash(left, right), expected) << i;
  }
}

}  // namespace
}  // namespace platform::utreexo
