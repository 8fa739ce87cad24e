/*
 * Makes and decodes keys and signatures, signs messages, and verifies signatures one at a time or
 * in batches. Signing draws a nonzero nonce k, commits to R = k·B, hashes R, the key's encoding
 * and the message into the challenge c, and answers with z = k + c·secret. Verification recomputes
 * c and compares group elements; a batch folds its items into one residual that must be the
 * identity. Decoding replaces the errors of Point and Scalar with the kind that names the key or
 * signature being read.
 */
#include "platform/frost/frost.hpp"

#include <sodium.h>

#include <array>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/frost/error.hpp"
#include "platform/frost/msm.hpp"
#include "platform/frost/vartime.hpp"

namespace platform::frost {
namespace {

// SHA-512 over the context string, `tag` and `parts`, reduced modulo L.
Scalar hash_to_scalar(std::string_view tag, std::initializer_list<codec::ByteView> parts) {
  // The parts are hashed back to back with no lengths between them. This stays unambiguous because
  // callers put 32-byte values first and let only a final message vary in length.
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(kContextString.data()),
                            kContextString.size());
  crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(tag.data()), tag.size());
  for (codec::ByteView part : parts) crypto_hash_sha512_update(&state, part.data(), part.size());
  std::array<uint8_t, 64> digest;
  crypto_hash_sha512_final(&state, digest.data());
  Scalar s = Scalar::from_wide(digest);
  // For a nonce the digest reduces to k and the state has absorbed the secret scalar, so neither
  // may stay on the stack.
  sodium_memzero(digest.data(), digest.size());
  sodium_memzero(&state, sizeof state);
  return s;
}

}  // namespace

void os_random(std::span<uint8_t> out) {
  // A function-local static runs sodium_init once, even with several threads; it returns 1 when
  // the library was already initialised, hence the test for >= 0.
  static const bool ready = sodium_init() >= 0;
  if (!ready) platform::fatal("libsodium failed to initialise");
  randombytes_buf(out.data(), out.size());
}

VerifyingKey VerifyingKey::decode(codec::ByteView bytes) {
  vartime::Element decoded;
  Point point;
  try {
    point = Point::decode(bytes, decoded);
  } catch (const Error&) {
    throw Error(Error::Kind::MalformedVerifyingKey);
  }
  return VerifyingKey(point, decoded);
}

VerifyingKey::VerifyingKey(const Point& point) : VerifyingKey(point, vartime::Element::of(point)) {}

// Both ways of making a key end in this constructor, so the identity check covers them all. Bytes
// from outside were already refused by Point::decode, which leaves only a caller's mistake to be
// fatal.
VerifyingKey::VerifyingKey(const Point& point, const vartime::Element& decoded)
    : point_(point), decoded_(decoded.store()) {
  if (point.is_identity()) platform::fatal("a verifying key cannot be the identity");
}

SigningKey SigningKey::generate(const RandomSource& random) {
  // Reducing 512 bits modulo an L of about 2^252 leaves a negligible bias, which 32 bytes would
  // not.
  std::array<uint8_t, 64> wide;
  Scalar s;
  do {
    random(wide);
    s = Scalar::from_wide(wide);
  } while (s.is_zero());
  sodium_memzero(wide.data(), wide.size());
  SigningKey key(s);
  s.wipe();
  return key;
}

SigningKey SigningKey::decode(codec::ByteView bytes) {
  Scalar s;
  try {
    s = Scalar::decode(bytes);
  } catch (const Error&) {
    throw Error(Error::Kind::MalformedSigningKey);
  }
  // Scalar::decode accepts zero as canonical, so a key needs this check of its own.
  if (s.is_zero()) throw Error(Error::Kind::MalformedSigningKey);
  SigningKey key(s);
  s.wipe();
  return key;
}

VerifyingKey SigningKey::verifying_key() const { return VerifyingKey(Point::base_mul(scalar_)); }

Signature Signature::decode(codec::ByteView bytes) {
  // The length comes first because the split below needs 32 bytes on each side.
  if (bytes.size() != 64) throw Error(Error::Kind::MalformedSignature);
  try {
    return Signature{Point::decode(bytes.first(32)), Scalar::decode(bytes.subspan(32))};
  } catch (const Error&) {
    throw Error(Error::Kind::MalformedSignature);
  }
}

std::array<uint8_t, 64> Signature::bytes() const {
  std::array<uint8_t, 64> out;
  std::copy(R.bytes().begin(), R.bytes().end(), out.begin());
  std::copy(z.bytes().begin(), z.bytes().end(), out.begin() + 32);
  return out;
}

Scalar challenge(const Point& R, const VerifyingKey& key, codec::ByteView message) {
  return hash_to_scalar("chal", {R.bytes(), key.bytes(), message});
}

Scalar nonce(const SigningKey& key, std::span<const uint8_t, 32> randomness) {
  return hash_to_scalar("nonce", {randomness, key.scalar().bytes()});
}

namespace {

// Signs with the key's encoding at hand: the challenge hashes it.
Signature sign_with(const SigningKey& key, std::span<const uint8_t> key_bytes, codec::ByteView message,
                    const RandomSource& random) {
  std::array<uint8_t, 32> randomness;
  Scalar k;
  // With k = 0, R would be the identity, which Signature::decode refuses, and z = c·secret would
  // give the secret away.
  do {
    random(randomness);
    k = nonce(key, randomness);
  } while (k.is_zero());
  sodium_memzero(randomness.data(), randomness.size());
  Point R = Point::base_mul(k);
  Scalar c = hash_to_scalar("chal", {R.bytes(), key_bytes, message});
  Signature sig{R, k + c * key.scalar()};
  // Whoever learns k can compute the secret as (z − k)/c from the published signature.
  k.wipe();
  return sig;
}

}  // namespace

Signature sign(const SigningKey& key, codec::ByteView message, const RandomSource& random) {
  // The challenge over the key's encoding; a VerifyingKey would also decode it, for nothing.
  return sign_with(key, Point::base_mul(key.scalar()).bytes(), message, random);
}

Signature sign(const SigningKey& key, const VerifyingKey& verifying_key, codec::ByteView message,
               const RandomSource& random) {
  return sign_with(key, verifying_key.bytes(), message, random);
}

void verify(const VerifyingKey& key, codec::ByteView message, const Signature& signature) {
  // Everything here is public, so the variable-time double multiplication serves: z·B − c·A,
  // compared with R as group elements (no encoding).
  Scalar c = challenge(signature.R, key, message);
  // For a valid signature z = k + c·secret, so z·B − c·A = k·B, which is R.
  vartime::Element expected = vartime::base_double_mul(signature.z, vartime::Element::of(key), -c);
  if (!(expected == vartime::Element::of(signature.R))) throw Error(Error::Kind::InvalidSignature);
}

Point batch_residual(std::span<const BatchItem> items, std::span<const Scalar> coefficients) {
  if (coefficients.size() != items.size()) {
    platform::fatal("batch_residual: one coefficient per item is required");
  }
  // One multi-scalar multiplication over the 2n + 1 points R_i, key_i and B.
  const size_t n = items.size();
  // Item i fills slots 2i (R_i) and 2i + 1 (key_i), and B takes the last: 3 items give 7 pairs.
  // Both vectors must keep the same order.
  std::vector<Scalar> scalars;
  std::vector<vartime::Element> points;
  scalars.reserve(2 * n + 1);
  points.reserve(2 * n + 1);
  // Summing a_i·z_i first lets all items share a single B term.
  Scalar z_sum;
  for (size_t i = 0; i < n; ++i) {
    const BatchItem& it = items[i];
    scalars.push_back(coefficients[i]);
    points.push_back(vartime::Element::of(it.signature.R));
    scalars.push_back(coefficients[i] * it.challenge);
    points.push_back(vartime::Element::of(it.key));
    z_sum = z_sum + coefficients[i] * it.signature.z;
  }
  scalars.push_back(-z_sum);
  points.push_back(vartime::Element::base());
  return vartime::multi_scalar_mul(scalars, points).encode();
}

void verify_batch(std::span<const BatchItem> items, std::span<const Scalar> coefficients) {
  // Without the test for empty, a batch of no items would leave 0·B, the identity, and pass.
  if (items.empty() || !batch_residual(items, coefficients).is_identity()) {
    throw Error(Error::Kind::InvalidSignature);
  }
}

}  // namespace platform::frost
