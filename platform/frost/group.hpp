// The ristretto255 group: scalars modulo the group order L and group elements, each held in its
// canonical 32-byte encoding. Arithmetic runs on libsodium in constant time (signing relies on
// it); decoding, which sees only public bytes, and verification (vartime.hpp) run on libdecaf.
//
// Decoding is strict, as the signature scheme requires: a scalar must be below L, and an element
// must be the canonical encoding of a point other than the identity (bit 255 clear). Arithmetic may produce the
// identity (encoded as 32 zero bytes); multiplication by zero is defined and gives it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/codec/codec.hpp"

namespace platform::frost {

namespace vartime {
class Element;
}

using Bytes32 = std::array<uint8_t, 32>;

class Scalar {
 public:
  Scalar() = default;  // zero

  // 32 little-endian bytes below L; Error MalformedScalar otherwise (wrong length included).
  static Scalar decode(codec::ByteView bytes);
  // 64 little-endian bytes reduced modulo L.
  static Scalar from_wide(std::span<const uint8_t, 64> bytes);
  static Scalar from_u64(uint64_t v);

  const Bytes32& bytes() const noexcept { return b_; }
  bool is_zero() const noexcept;

  friend Scalar operator+(const Scalar& a, const Scalar& b);
  friend Scalar operator-(const Scalar& a, const Scalar& b);
  friend Scalar operator*(const Scalar& a, const Scalar& b);
  friend Scalar operator-(const Scalar& a);
  bool operator==(const Scalar&) const = default;

  // Clears the bytes; for scalars that held secrets.
  void wipe() noexcept;

 private:
  Bytes32 b_{};
};

// Whether `bytes` (32 of them) are a little-endian number below L. Runs in constant time.
bool is_canonical_scalar(std::span<const uint8_t, 32> bytes) noexcept;

class Point {
 public:
  Point() = default;  // the identity

  // A canonical encoding of a point other than the identity; Error MalformedElement otherwise.
  static Point decode(codec::ByteView bytes);
  // The same, also handing back the decoded element for verification to keep.
  static Point decode(codec::ByteView bytes, vartime::Element& decoded);
  static Point base();
  // s·B for the base point B.
  static Point base_mul(const Scalar& s);

  const Bytes32& bytes() const noexcept { return b_; }
  bool is_identity() const noexcept;

  friend Point operator+(const Point& a, const Point& b);
  friend Point operator-(const Point& a, const Point& b);
  friend Point operator*(const Scalar& s, const Point& p);
  bool operator==(const Point&) const = default;

 private:
  friend class vartime::Element;
  explicit Point(const Bytes32& bytes) : b_(bytes) {}

  Bytes32 b_{};
};

}  // namespace platform::frost
