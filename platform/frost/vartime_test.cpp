/*
 * Compares two implementations of the ristretto255 group: Element over libdecaf, and libsodium
 * with the Point and VerifyingKey types. The first test holds both to published vectors, including
 * encodings that must be refused; the second repeats the comparison on random bytes, points and
 * scalars. The helpers turn hex data into fixed arrays, state libsodium's acceptance rule in the
 * same terms as Element::decode without the identity, and draw scalars.
 */
#include "platform/frost/vartime.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>

#include "platform/frost/frost.hpp"
#include "platform/frost/vectors_for_test.hpp"

namespace platform::frost::vartime {
namespace {

using test::published;
using test::unhex;

// Random rounds per run; the one-off run of 100,000 repeats this test (--gtest_repeat).
constexpr int kRandomRounds = 2000;

// The size is checked before the copy because std::copy takes its length from v: a longer vector
// would write past out, and a shorter one would leave zero bytes that look like data.
Bytes32 bytes32(const std::vector<uint8_t>& v) {
  Bytes32 out{};
  if (v.size() != out.size()) throw std::runtime_error("not 32 bytes");
  std::copy(v.begin(), v.end(), out.begin());
  return out;
}

// libsodium's decoding with the signature scheme's extra refusals (top bit, identity).
bool sodium_accepts(const Bytes32& b) {
  return (b[31] & 0x80) == 0 && crypto_core_ristretto255_is_valid_point(b.data()) == 1 &&
         sodium_is_zero(b.data(), b.size()) == 0;
}

Scalar any_scalar() {
  std::array<uint8_t, 64> wide;
  os_random(wide);
  return Scalar::from_wide(wide);
}

TEST(FrostVartime, LibrariesAgreeOnEveryPublishedVector) {
  const nlohmann::json v = published("ristretto255-vectors.json");
  // k is both the entry's position and its scalar: entry k must encode k·B. Entry 0 is therefore
  // the identity, the one entry refused when the identity is not allowed.
  uint64_t k = 0;
  for (const auto& hex : v.at("small_multiples")) {
    SCOPED_TRACE(k);
    const Bytes32 b = bytes32(unhex(hex));
    std::optional<Element> e = Element::decode(b, true);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->encode().bytes(), b);
    EXPECT_EQ(Element::decode(b, false).has_value(), k != 0);
    EXPECT_EQ(sodium_accepts(b), k != 0);
    // The zero second scalar sends base_double_mul down its base-only branch, so this checks that
    // branch for each k.
    EXPECT_TRUE(base_double_mul(Scalar::from_u64(k), Element::base(), Scalar()) == *e);
    ++k;
  }
  for (const auto& hex : v.at("invalid_encodings")) {
    SCOPED_TRACE(hex.get<std::string>());
    const Bytes32 b = bytes32(unhex(hex));
    // The identity is allowed here, so a refusal can only come from the encoding itself.
    EXPECT_FALSE(Element::decode(b, true).has_value());
    EXPECT_EQ(crypto_core_ristretto255_is_valid_point(b.data()), 0);
  }
  for (const auto& m : v.at("from_uniform_bytes")) {
    const std::string label = m.at("label");
    SCOPED_TRACE(label);
    std::array<uint8_t, 64> uniform;
    crypto_hash_sha512(uniform.data(), reinterpret_cast<const uint8_t*>(label.data()), label.size());
    const Bytes32 expected = bytes32(unhex(m.at("element")));
    Bytes32 sodium_mapped, decaf_mapped;
    crypto_core_ristretto255_from_hash(sodium_mapped.data(), uniform.data());
    decaf_255_point_t p;
    decaf_255_point_from_hash_uniform(p, uniform.data());
    decaf_255_point_encode(decaf_mapped.data(), p);
    EXPECT_EQ(sodium_mapped, expected);
    EXPECT_EQ(decaf_mapped, expected);
    ASSERT_TRUE(Element::decode(expected, false).has_value());
    EXPECT_EQ(Element::decode(expected, false)->encode().bytes(), expected);
  }
}

// Decoding random bytes, encoding, addition and the double multiplication give the same
// results on both libraries.
TEST(FrostVartime, LibrariesAgreeOnRandomPointsAndScalars) {
  int accepted = 0;
  for (int round = 0; round < kRandomRounds; ++round) {
    Bytes32 raw;
    os_random(raw);
    if (round % 2 == 0) raw[31] &= 0x7f;  // half the time without the always-refused top bit
    std::optional<Element> decoded = Element::decode(raw, false);
    ASSERT_EQ(decoded.has_value(), sodium_accepts(raw)) << round;
    if (decoded) {
      ++accepted;
      ASSERT_EQ(decoded->encode().bytes(), raw);
    }

    const Scalar s = any_scalar(), t = any_scalar(), u = any_scalar();
    const Point p = Point::base_mul(s), q = Point::base_mul(t);
    const Element ep = Element::of(p), eq = Element::of(q);
    ASSERT_EQ(ep.encode(), p) << round;
    // A key's kept coordinates are its element, however the key was made.
    ASSERT_TRUE(Element::of(VerifyingKey(p)) == ep) << round;
    ASSERT_TRUE(Element::of(VerifyingKey::decode(p.bytes())) == ep) << round;
    ASSERT_EQ((ep + eq).encode(), p + q) << round;
    ASSERT_EQ((ep - eq).encode(), p - q) << round;
    ASSERT_EQ(base_double_mul(t, ep, u).encode(), Point::base_mul(t) + u * p) << round;
  }
  // The group has about 2^252 elements, so about 1 in 8 strings with a clear top bit decode, and 1
  // in 16 of wholly random ones: roughly 125 + 62 of the 2000 rounds.
  EXPECT_GT(accepted, 0);  // both outcomes were exercised
  EXPECT_LT(accepted, kRandomRounds);
}

}  // namespace
}  // namespace platform::frost::vartime
