/*
 * Pins down key derivation that keeps BIP32's chain codes but reads the other half of the hash as
 * a scalar of a group with a 253-bit order. The tests go from the master key, checked against a
 * published vector, through the byte-to-scalar reduction to single child steps. Those steps are
 * rebuilt by hand with the same hasher, so a change in what is hashed, or in its byte order, fails
 * here. The last test covers the depth limit and the wording of its error.
 */
#include "lib/wallet/bip32.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "types/test_fixtures.hpp"

namespace halvern::wallet::bip32 {
namespace {

using halvern_types::testing::hex;
using halvern_types::testing::unhex;

// The text has to be 64 hex digits. Bytes are copied from the front, so a shorter text would leave
// zeros at the least significant end and stand for another number.
std::array<uint8_t, 32> be32(std::string_view text) {
  auto bytes = unhex(text);
  std::array<uint8_t, 32> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

TEST(Bip32Test, MasterChainCodeIsBip32s) {
  // BIP32 test vector 1: the master chain code is the second half of HMAC-SHA512("Bitcoin seed", seed).
  const auto seed = unhex("000102030405060708090a0b0c0d0e0f");
  const ExtendedPrivKey master = new_master_xpriv(seed);
  EXPECT_EQ(hex(master.chain_code), "873dff81c02f525623fd1fe5167eac3a55a049de3d314bb42ee227ffed37d508");
  // Its first half, e8f32e72…6b35 big-endian, masked to 253 bits and reduced, is the scalar.
  EXPECT_EQ(master.scalar, scalar_from_uniform_be_bytes(be32("e8f32e723decf4051aefac8e2c93c9c5b214313817cdb01a1494b917c8436b35")));
  EXPECT_EQ(master.depth, 0u);
  EXPECT_EQ(master.child_number, 0u);
  // The master has no parent, so its fingerprint stays all zero.
  EXPECT_EQ(master.parent_fingerprint, (std::array<uint8_t, 4>{}));
}

TEST(Bip32Test, ScalarFromBigEndianBytes) {
  // The number 1, big-endian.
  auto one = be32("0000000000000000000000000000000000000000000000000000000000000001");
  EXPECT_EQ(scalar_from_uniform_be_bytes(one), Scalar::from_u64(1));
  // A first byte 0xFF contributes only its five low bits.
  auto ff = be32("ff00000000000000000000000000000000000000000000000000000000000005");
  // 0xFF & 0x1F is 0x1F, which leaves 5 + 31 * 8 = 253 bits. Such a number is below twice the
  // group order, so reducing it subtracts the order at most once.
  auto masked = be32("1f00000000000000000000000000000000000000000000000000000000000005");
  EXPECT_EQ(scalar_from_uniform_be_bytes(ff), scalar_from_uniform_be_bytes(masked));
  // The group order itself (big-endian) reduces to zero; nothing is rejected.
  auto order = be32("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");
  EXPECT_TRUE(scalar_from_uniform_be_bytes(order).is_zero());
  auto order_plus_two = be32("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ef");
  EXPECT_EQ(scalar_from_uniform_be_bytes(order_plus_two), Scalar::from_u64(2));
}

TEST(Bip32Test, ChildSteps) {
  const ExtendedPrivKey master = new_master_xpriv(unhex("000102030405060708090a0b0c0d0e0f"));
  const ExtendedPrivKey hardened = derive_child(master, 5 | kHardened);
  const ExtendedPrivKey plain = derive_child(master, 5);
  EXPECT_NE(hardened.scalar, plain.scalar);
  EXPECT_NE(hardened.chain_code, plain.chain_code);
  EXPECT_EQ(hardened.child_number, 5 | kHardened);
  EXPECT_EQ(plain.child_number, 5u);
  EXPECT_EQ(plain.depth, 1u);
  // Both name the same parent.
  EXPECT_EQ(hardened.parent_fingerprint, plain.parent_fingerprint);
  // The master's own fingerprint is all zero, so a step that merely copied it would pass the check
  // above and fail this one.
  EXPECT_NE(plain.parent_fingerprint, (std::array<uint8_t, 4>{}));
  // Steps are deterministic.
  EXPECT_EQ(derive_child(master, 5).scalar, plain.scalar);


  // What each step hashes: hardened, 0x00 ‖ scalar (little-endian) ‖ index | 2^31 (big-endian);
  // non-hardened, the parent's point ‖ index (big-endian).
  const auto parent_point = platform::frost::Point::base_mul(master.scalar);
  // Index 5 with the top bit set is 0x80000005, written most significant byte first.
  const uint8_t index_hardened[4] = {0x80, 0, 0, 5}, index_plain[4] = {0, 0, 0, 5};
  Scalar tweak;
  std::array<uint8_t, 32> chain_code;
  {
    Hasher h(Hasher::Kind::Plain, master.chain_code);
    const uint8_t zero = 0;
    h.update(std::span(&zero, 1));
    h.update(master.scalar.bytes());
    h.update(index_hardened);
    h.finish(tweak, chain_code);
    EXPECT_EQ(hardened.scalar, master.scalar + tweak);
    EXPECT_EQ(hardened.chain_code, chain_code);
  }
  {
    Hasher h(Hasher::Kind::Plain, master.chain_code);
    // Only the parent's point goes in here, not its scalar, so this tweak can be computed without
    // the private key.
    h.update(parent_point.bytes());
    h.update(index_plain);
    h.finish(tweak, chain_code);
    EXPECT_EQ(plain.scalar, master.scalar + tweak);
    EXPECT_EQ(plain.chain_code, chain_code);
  }
}

TEST(Bip32Test, MaximumDepthFails) {
  ExtendedPrivKey key = new_master_xpriv(unhex("00"));
  // One more step would wrap the 64-bit depth round to 0, so both kinds of step have to refuse.
  key.depth = std::numeric_limits<uint64_t>::max();
  for (auto [index, kind, text] : {std::tuple(uint32_t{1} | kHardened, Error::Kind::Hardened, "bip32 hardened derivation error"),
                                   std::tuple(uint32_t{1}, Error::Kind::NonHardened, "bip32 non-hardened derivation error")}) {
    try {
      derive_child(key, index);
      ADD_FAILURE() << "derived";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), kind);
      EXPECT_EQ(platform::render_chain(e), std::string(text) + ": Derivation would exceed maximum depth");
    }
  }
}

}  // namespace
}  // namespace halvern::wallet::bip32
