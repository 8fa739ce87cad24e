// Hierarchical key derivation over ristretto255, in the manner of BIP32: the master key comes
// from BIP32's own HMAC-SHA512 of the seed; each child step adds a tweak from HMAC-SHA512
// keyed with the parent's chain code. Hardened steps hash the parent's secret scalar (32 bytes,
// little-endian), non-hardened steps its public point (32-byte ristretto255 encoding); every
// 32-byte half is turned into a scalar by `scalar_from_uniform_be_bytes`.
//
// Secrets (scalars, chain codes, HMAC states) are wiped with sodium_memzero when they go.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/error/error.hpp"
#include "platform/frost/group.hpp"

namespace halvern::wallet::bip32 {

using platform::frost::Scalar;

// Bit 31 of a child number marks a hardened step.
inline constexpr uint32_t kHardened = 0x80000000u;

// The failure of one step: the depth counter would overflow.
class DepthError : public platform::Error {
 public:
  DepthError() : platform::Error("Derivation would exceed maximum depth") {}
};

// A failed step, thrown nested over its DepthError; the texts are in bip32.cpp's table.
class Error : public platform::Error {
 public:
  enum class Kind { Hardened, NonHardened };
  explicit Error(Kind kind);
  Kind kind() const noexcept { return kind_; }
  // "Error(Hardened)" or "Error(NonHardened)".
  std::string debug_string() const;

 private:
  Kind kind_;
};

// What one derivation step yields. Only `scalar` and `chain_code` take part in further steps.
struct ExtendedPrivKey {
  Scalar scalar;
  std::array<uint8_t, 32> chain_code{};
  uint64_t depth = 0;
  std::array<uint8_t, 4> parent_fingerprint{};
  uint32_t child_number = 0;

  ExtendedPrivKey() = default;
  ExtendedPrivKey(const ExtendedPrivKey&) = default;
  ExtendedPrivKey& operator=(const ExtendedPrivKey&) = default;
  ~ExtendedPrivKey();
};

// The HMAC-SHA512 of one step, keyed with a chain code (or the master key's "Bitcoin seed").
// The hardened kind feeds one 0x00 byte right after keying, the plain kind nothing.
class Hasher {
 public:
  enum class Kind { Hardened, Plain };
  Hasher(Kind kind, std::span<const uint8_t> key);
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  ~Hasher();

  void update(std::span<const uint8_t> data);
  // The tweak (the scalar of I's first half) and the chain code (I's second half). Ends the
  // hasher: it must not be used again.
  void finish(Scalar& tweak, std::array<uint8_t, 32>& chain_code);

 private:
  alignas(64) unsigned char state_[416];  // the library's HMAC-SHA512 state
};

// Reads 32 bytes as a big-endian number, clears its three top bits (the first byte is ANDed
// with 0x1F, so the value is below 2^253) and reduces it modulo the group order. Never fails.
Scalar scalar_from_uniform_be_bytes(std::span<const uint8_t, 32> bytes);

// The master key of `seed`: I = HMAC-SHA512("Bitcoin seed", seed); scalar of I's first half,
// chain code its second half.
ExtendedPrivKey new_master_xpriv(std::span<const uint8_t> seed);

// The child for `child_number`: hardened when bit 31 is set. Throws Error (Hardened or
// NonHardened) nested over DepthError when the parent's depth is at its maximum.
ExtendedPrivKey derive_child(const ExtendedPrivKey& parent, uint32_t child_number);
// The same with the parent's public point (its scalar·B) already at hand, for callers that
// derive many children of one parent.
ExtendedPrivKey derive_child(const ExtendedPrivKey& parent, uint32_t child_number,
                             const platform::frost::Point& parent_point);

}  // namespace halvern::wallet::bip32
