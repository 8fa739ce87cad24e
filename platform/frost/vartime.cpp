#include "platform/frost/vartime.hpp"

#include <cstring>
#include <tuple>

#include "platform/error/error.hpp"

namespace platform::frost::vartime {

Element::Element() { decaf_255_point_copy(p_, decaf_255_point_identity); }

std::optional<Element> Element::decode(std::span<const uint8_t, 32> bytes, bool allow_identity) {
  Element e;
  if (decaf_255_point_decode(e.p_, bytes.data(), allow_identity ? DECAF_TRUE : DECAF_FALSE) != DECAF_SUCCESS) {
    return std::nullopt;
  }
  return e;
}

Element Element::of(const Point& point) {
  std::optional<Element> e = decode(point.bytes(), true);
  if (!e) platform::fatal("libdecaf refused a ristretto255 point that libsodium holds");
  return *e;
}

// A stored element is its four coordinates' limbs back to back; the padding that libdecaf's
// alignment adds to each coordinate is left out.
constexpr size_t kLimbBytes = sizeof(gf_25519_s::limb);
static_assert(4 * kLimbBytes == std::tuple_size_v<VerifyingKey::Decoded>);

Element Element::of(const VerifyingKey& key) {
  Element e;
  const uint8_t* in = key.decoded().data();
  for (gf_25519_s* coordinate : {e.p_->x, e.p_->y, e.p_->z, e.p_->t}) {
    std::memcpy(coordinate->limb, in, kLimbBytes);
    in += kLimbBytes;
  }
  return e;
}

VerifyingKey::Decoded Element::store() const {
  VerifyingKey::Decoded out;
  uint8_t* o = out.data();
  for (const gf_25519_s* coordinate : {p_->x, p_->y, p_->z, p_->t}) {
    std::memcpy(o, coordinate->limb, kLimbBytes);
    o += kLimbBytes;
  }
  return out;
}

Element Element::base() {
  Element e;
  decaf_255_point_copy(e.p_, decaf_255_point_base);
  return e;
}

Point Element::encode() const {
  Bytes32 bytes;
  decaf_255_point_encode(bytes.data(), p_);
  return Point(bytes);
}

bool operator==(const Element& a, const Element& b) noexcept {
  return decaf_255_point_eq(a.p_, b.p_) == DECAF_TRUE;
}

Element operator+(const Element& a, const Element& b) noexcept {
  Element r;
  decaf_255_point_add(r.p_, a.p_, b.p_);
  return r;
}

Element operator-(const Element& a, const Element& b) noexcept {
  Element r;
  decaf_255_point_sub(r.p_, a.p_, b.p_);
  return r;
}

void to_decaf(const Scalar& s, decaf_255_scalar_t out) {
  if (decaf_255_scalar_decode(out, s.bytes().data()) != DECAF_SUCCESS) {
    platform::fatal("a held scalar is not below the group order");
  }
}

Element base_double_mul(const Scalar& b, const Element& p, const Scalar& s) {
  decaf_255_scalar_t bd, sd;
  to_decaf(b, bd);
  to_decaf(s, sd);
  Element r;
  if (s.is_zero()) {
    // libdecaf 1.0.2's double multiplication returns a wrong point when only the second
    // scalar is zero (the published small multiples show it); the base alone needs no second term.
    decaf_255_precomputed_scalarmul(r.raw(), decaf_255_precomputed_base, bd);
  } else {
    decaf_255_base_double_scalarmul_non_secret(r.raw(), bd, p.raw(), sd);
  }
  return r;
}

}  // namespace platform::frost::vartime
