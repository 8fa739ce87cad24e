// FROST(ristretto255, SHA-512) with a single signer who holds the whole key: key generation,
// signing and verification as the ciphersuite defines them, and the combined check of many
// signatures at once that batch verification needs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/codec/codec.hpp"
#include "platform/frost/group.hpp"

namespace platform::frost {

// The ciphersuite's context string, prefixed to every hash it defines.
inline constexpr std::string_view kContextString = "FROST-RISTRETTO255-SHA512-v1";

// Fills its argument with cryptographically secure random bytes.
using RandomSource = std::function<void(std::span<uint8_t>)>;

// The operating system's random source (through libsodium).
void os_random(std::span<uint8_t> out);

// A key keeps its decoded coordinates beside its encoding: keys are decoded once, when read or
// made, and every verification under a key starts from them (vartime.hpp).
class VerifyingKey {
 public:
  // The coordinates in libdecaf's limb layout; only vartime::Element reads them.
  using Decoded = std::array<uint8_t, 160>;

  // 32 bytes: the canonical encoding of a point other than the identity; Error
  // MalformedVerifyingKey otherwise.
  static VerifyingKey decode(codec::ByteView bytes);
  explicit VerifyingKey(const Point& point);  // the point must not be the identity

  const Point& point() const noexcept { return point_; }
  const Bytes32& bytes() const noexcept { return point_.bytes(); }
  const Decoded& decoded() const noexcept { return decoded_; }
  bool operator==(const VerifyingKey& other) const noexcept { return point_ == other.point_; }

 private:
  VerifyingKey(const Point& point, const vartime::Element& decoded);

  Point point_;
  Decoded decoded_;
};

// A nonzero scalar; wiped when destroyed.
class SigningKey {
 public:
  // Draws 64 bytes and reduces them modulo L, again until the result is nonzero.
  static SigningKey generate(const RandomSource& random = os_random);
  // 32 bytes: a canonical nonzero scalar; Error MalformedSigningKey otherwise.
  static SigningKey decode(codec::ByteView bytes);

  SigningKey(const SigningKey&) = default;
  SigningKey& operator=(const SigningKey&) = default;
  ~SigningKey() { scalar_.wipe(); }

  const Scalar& scalar() const noexcept { return scalar_; }
  VerifyingKey verifying_key() const;

 private:
  explicit SigningKey(const Scalar& s) : scalar_(s) {}
  Scalar scalar_;
};

// (R, z): the commitment point and the response scalar.
struct Signature {
  Point R;
  Scalar z;

  // 64 bytes: R's canonical encoding (not the identity), then z canonical; Error
  // MalformedSignature otherwise (wrong length included).
  static Signature decode(codec::ByteView bytes);
  std::array<uint8_t, 64> bytes() const;
  bool operator==(const Signature&) const = default;
};

// The challenge H2(R ‖ key ‖ message): SHA-512 over the context string, "chal" and those
// bytes, reduced modulo L.
Scalar challenge(const Point& R, const VerifyingKey& key, codec::ByteView message);

// The signing nonce H3(randomness ‖ secret): SHA-512 over the context string, "nonce",
// the 32 random bytes and the secret scalar's encoding, reduced modulo L.
Scalar nonce(const SigningKey& key, std::span<const uint8_t, 32> randomness);

// Signs `message`: nonce k from 32 bytes of `random` (drawn again in the unlikely case k is
// zero), R = k·B, z = k + challenge(R, key, message)·secret.
Signature sign(const SigningKey& key, codec::ByteView message, const RandomSource& random = os_random);
// The same signature, for a signer who already holds the verifying key of `key` (it must be
// key.verifying_key()): one base multiplication (R) instead of two.
Signature sign(const SigningKey& key, const VerifyingKey& verifying_key, codec::ByteView message,
               const RandomSource& random = os_random);

// Checks z·B = R + challenge·key. Throws Error InvalidSignature when it does not hold.
void verify(const VerifyingKey& key, codec::ByteView message, const Signature& signature);

// One signature of a batch, with its challenge already computed over its message.
struct BatchItem {
  VerifyingKey key;
  Signature signature;
  Scalar challenge;
};

// The residual of the combined batch equation over `items`, with one random coefficient a_i per
// item (same order, as many as the items): Σ a_i·(R_i + c_i·key_i − z_i·B). The equation
// (Σ a_i·z_i)·B = Σ a_i·R_i + Σ (a_i·c_i)·key_i holds exactly when the residual is the identity.
// Residuals of disjoint parts of a batch add up to the whole batch's, so a long batch can be
// split across threads. Computed as one multi-scalar multiplication over the 2n + 1 points
// (msm.hpp), in variable time: the items are public.
Point batch_residual(std::span<const BatchItem> items, std::span<const Scalar> coefficients);

// Checks all items at once: the combined equation above. Throws Error InvalidSignature when it
// fails or there are no items. The coefficients must be unpredictable to whoever made the
// signatures.
void verify_batch(std::span<const BatchItem> items, std::span<const Scalar> coefficients);

}  // namespace platform::frost
