/*
 * Implements scalars modulo L and ristretto255 points as 32-byte canonical encodings. Decoding
 * checks the bytes and copies them in; arithmetic hands the stored bytes to libsodium and keeps
 * the encoding it returns. Equal values therefore have equal bytes, which the defaulted
 * comparisons and the zero tests rely on. Where libsodium reports an identity product as a
 * failure, the multiplications turn it back into 32 zero bytes.
 */
#include "platform/frost/group.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>

#include "platform/error/error.hpp"
#include "platform/frost/error.hpp"
#include "platform/frost/vartime.hpp"

namespace platform::frost {
namespace {

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr Bytes32 kOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                            0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

}  // namespace

bool is_canonical_scalar(std::span<const uint8_t, 32> bytes) noexcept {
  // bytes < L exactly when bytes - L borrows out of the top byte.
  unsigned borrow = 0;
  // Subtracts from the lowest byte up, always through all 32, so the time does not depend on the
  // value. For L each difference is 0 and no borrow is left, so it is refused; for L − 1 the first
  // byte, 0xec − 0xed, borrows and the equal bytes above pass the borrow on to the top.
  for (size_t i = 0; i < 32; ++i) {
    // The true difference lies between −256 and 255, so after unsigned wrap-around bit 8 is set
    // exactly when it is negative.
    unsigned diff = static_cast<unsigned>(bytes[i]) - kOrder[i] - borrow;
    borrow = (diff >> 8) & 1;
  }
  return borrow == 1;
}

Scalar Scalar::decode(codec::ByteView bytes) {
  // The size test must stay first: taking the first 32 bytes of a shorter view is undefined.
  if (bytes.size() != 32 || !is_canonical_scalar(bytes.first<32>())) {
    throw Error(Error::Kind::MalformedScalar);
  }
  Scalar s;
  std::memcpy(s.b_.data(), bytes.data(), 32);
  return s;
}

Scalar Scalar::from_wide(std::span<const uint8_t, 64> bytes) {
  Scalar s;
  crypto_core_ristretto255_scalar_reduce(s.b_.data(), bytes.data());
  return s;
}

Scalar Scalar::from_u64(uint64_t v) {
  Scalar s;
  // The upper 24 bytes stay zero, so the result is below 2^64 and needs no reduction; 258 becomes
  // 02 01 00 and so on.
  for (size_t i = 0; i < 8; ++i) s.b_[i] = static_cast<uint8_t>(v >> (8 * i));
  return s;
}

bool Scalar::is_zero() const noexcept { return sodium_is_zero(b_.data(), b_.size()) == 1; }

// Unlike a plain memset, sodium_memzero is not optimised away when the object is about to die.
void Scalar::wipe() noexcept { sodium_memzero(b_.data(), b_.size()); }

Scalar operator+(const Scalar& a, const Scalar& b) {
  Scalar r;
  crypto_core_ristretto255_scalar_add(r.b_.data(), a.b_.data(), b.b_.data());
  return r;
}

Scalar operator-(const Scalar& a, const Scalar& b) {
  Scalar r;
  crypto_core_ristretto255_scalar_sub(r.b_.data(), a.b_.data(), b.b_.data());
  return r;
}

Scalar operator*(const Scalar& a, const Scalar& b) {
  Scalar r;
  crypto_core_ristretto255_scalar_mul(r.b_.data(), a.b_.data(), b.b_.data());
  return r;
}

Scalar operator-(const Scalar& a) {
  Scalar r;
  crypto_core_ristretto255_scalar_negate(r.b_.data(), a.b_.data());
  return r;
}

Point Point::decode(codec::ByteView bytes) {
  vartime::Element unused;
  return decode(bytes, unused);
}

Point Point::decode(codec::ByteView bytes, vartime::Element& decoded) {
  // libdecaf's decoder refuses every non-canonical encoding, the bit-255 alias included
  // (libsodium's validity check would ignore that bit), and here the identity too.
  std::optional<vartime::Element> e;
  if (bytes.size() != 32 || !(e = vartime::Element::decode(bytes.first<32>(), false))) {
    throw Error(Error::Kind::MalformedElement);
  }
  decoded = *e;
  Point p;
  // The input was accepted as canonical, so it already is the encoding to keep and nothing is
  // encoded again.
  std::memcpy(p.b_.data(), bytes.data(), 32);
  return p;
}

Point Point::base() {
  static const Point b = base_mul(Scalar::from_u64(1));
  return b;
}

Point Point::base_mul(const Scalar& s) {
  Point p;
  // Fails only when the product is the identity (a zero scalar); the identity is all zero.
  if (crypto_scalarmult_ristretto255_base(p.b_.data(), s.bytes().data()) != 0) p.b_.fill(0);
  return p;
}

bool Point::is_identity() const noexcept { return sodium_is_zero(b_.data(), b_.size()) == 1; }

Point operator+(const Point& a, const Point& b) {
  Point r;
  // libsodium fails here only on an invalid encoding, which a Point should never hold, so this is
  // a broken invariant and not an input error.
  if (crypto_core_ristretto255_add(r.b_.data(), a.b_.data(), b.b_.data()) != 0) {
    platform::fatal("ristretto255 addition of held points failed");
  }
  return r;
}

Point operator-(const Point& a, const Point& b) {
  Point r;
  if (crypto_core_ristretto255_sub(r.b_.data(), a.b_.data(), b.b_.data()) != 0) {
    platform::fatal("ristretto255 subtraction of held points failed");
  }
  return r;
}

Point operator*(const Scalar& s, const Point& p) {
  Point r;
  // Any multiple of the identity is the identity, which r already holds. Returning here also
  // leaves a zero scalar as the one cause of failure below.
  if (p.is_identity()) return r;
  // The point is valid, so failure means the product is the identity.
  if (crypto_scalarmult_ristretto255(r.b_.data(), s.bytes().data(), p.b_.data()) != 0) r.b_.fill(0);
  return r;
}

}  // namespace platform::frost
