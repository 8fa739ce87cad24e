// Variable-time arithmetic on public group elements over libdecaf's ristretto255 group: decoding,
// the double multiplication of a single verification and equality without re-encoding. Running
// time depends on the values, so only keys, signatures and batch coefficients may pass through
// here, never a secret; signing stays on libsodium's constant-time paths (group.hpp).
#pragma once

#include <decaf/point_255.h>

#include <cstdint>
#include <optional>
#include <span>

#include "platform/frost/frost.hpp"
#include "platform/frost/group.hpp"

namespace platform::frost::vartime {

// A decoded group element (extended coordinates).
class Element {
 public:
  Element();  // the identity

  // The canonical encoding of an element: refuses every non-canonical field element (bit 255
  // included), every encoding of no point, and the identity's unless `allow_identity`.
  static std::optional<Element> decode(std::span<const uint8_t, 32> bytes, bool allow_identity);
  // A held point (decoded or computed before, so valid; the identity included). A failure
  // means the two group libraries disagree, a broken invariant: fatal.
  static Element of(const Point& point);
  // A key's element, from the coordinates it kept when it was decoded (no decoding here).
  static Element of(const VerifyingKey& key);
  static Element base();

  // The coordinates for a VerifyingKey to keep.
  VerifyingKey::Decoded store() const;

  // The canonical encoding, as a held point.
  Point encode() const;

  const decaf_255_point_s* raw() const noexcept { return p_; }
  decaf_255_point_s* raw() noexcept { return p_; }

  // Compares the group elements themselves, without encoding either.
  friend bool operator==(const Element& a, const Element& b) noexcept;
  friend Element operator+(const Element& a, const Element& b) noexcept;
  friend Element operator-(const Element& a, const Element& b) noexcept;

 private:
  decaf_255_point_t p_;
};

// b·B + s·P for the base point B.
Element base_double_mul(const Scalar& b, const Element& p, const Scalar& s);

// The scalar in libdecaf's form; scalars are canonical, so this cannot fail.
void to_decaf(const Scalar& s, decaf_255_scalar_t out);

}  // namespace platform::frost::vartime
