/*
 * Derives a tree of private keys from a seed by repeated HMAC-SHA512. The master key and each
 * child go through `Hasher`: it is keyed, fed its data in order, and finished once to give a
 * scalar and a chain code. The master uses that scalar directly, whereas a child adds it to the
 * parent's scalar. Intermediate secrets are wiped as soon as they have been used.
 */
#include "lib/wallet/bip32.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <limits>
#include <string_view>

#include "platform/error/nest.hpp"
#include "platform/error/texts.hpp"

namespace halvern::wallet::bip32 {

namespace {

// The header reserves 416 raw bytes and so needs no libsodium include; a library whose state is
// larger stops the build here instead of writing past the buffer.
static_assert(sizeof(crypto_auth_hmacsha512_state) <= 416);

crypto_auth_hmacsha512_state* as_state(unsigned char* bytes) {
  return reinterpret_cast<crypto_auth_hmacsha512_state*>(bytes);
}

// The first 4 bytes of RIPEMD-160(SHA-256(point)).
std::array<uint8_t, 4> fingerprint(const platform::frost::Point& point) {
  std::array<uint8_t, crypto_hash_sha256_BYTES> sha;
  crypto_hash_sha256(sha.data(), point.bytes().data(), point.bytes().size());
  std::array<uint8_t, EVP_MAX_MD_SIZE> ripemd;
  unsigned length = 0;
  // `EVP_Digest` returns 0 when the algorithm cannot be used, which can happen where OpenSSL keeps
  // RIPEMD-160 in its legacy provider. The digest is 20 bytes long.
  if (!EVP_Digest(sha.data(), sha.size(), ripemd.data(), &length, EVP_ripemd160(), nullptr) || length != 20)
    platform::fatal("RIPEMD-160 should be available");
  return {ripemd[0], ripemd[1], ripemd[2], ripemd[3]};
}

void big_endian(uint32_t value, std::array<uint8_t, 4>& out) {
  // The shifts run 24, 16, 8, 0, so 0x80000001 becomes 80 00 00 01.
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

constexpr platform::TextTable<Error::Kind, 2> kErrorTexts({
    {Error::Kind::Hardened, "bip32 hardened derivation error"},
    {Error::Kind::NonHardened, "bip32 non-hardened derivation error"},
});

}  // namespace

Error::Error(Kind kind) : platform::Error(kErrorTexts.format(kind)), kind_(kind) {}

std::string Error::debug_string() const {
  return kind_ == Kind::Hardened ? "Error(Hardened)" : "Error(NonHardened)";
}

ExtendedPrivKey::~ExtendedPrivKey() {
  scalar.wipe();
  sodium_memzero(chain_code.data(), chain_code.size());
}

Hasher::Hasher(Kind kind, std::span<const uint8_t> key) {
  crypto_auth_hmacsha512_init(as_state(state_), key.data(), key.size());
  // The extra byte makes a hardened input 1 + 32 + 4 = 37 bytes against 36 for a plain child, so
  // the two kinds never hash the same input under one chain code.
  if (kind == Kind::Hardened) {
    const uint8_t zero = 0;
    crypto_auth_hmacsha512_update(as_state(state_), &zero, 1);
  }
}

Hasher::~Hasher() { sodium_memzero(state_, sizeof(state_)); }

void Hasher::update(std::span<const uint8_t> data) {
  crypto_auth_hmacsha512_update(as_state(state_), data.data(), data.size());
}

void Hasher::finish(Scalar& tweak, std::array<uint8_t, 32>& chain_code) {
  std::array<uint8_t, 64> i;
  crypto_auth_hmacsha512_final(as_state(state_), i.data());
  tweak = scalar_from_uniform_be_bytes(std::span<const uint8_t, 32>(i.data(), 32));
  std::copy(i.begin() + 32, i.end(), chain_code.begin());
  // The buffer still holds both the unreduced tweak and the chain code.
  sodium_memzero(i.data(), i.size());
}

Scalar scalar_from_uniform_be_bytes(std::span<const uint8_t, 32> bytes) {
  // Little-endian, zero-extended to 64 bytes for the wide reduction.
  std::array<uint8_t, 64> wide{};
  // Reverses the bytes: the last input byte lands in `wide[0]` and the first, most significant one
  // in `wide[31]`, which is why the mask below applies there. A first byte of 0xFF becomes 0x1F.
  for (size_t k = 0; k < 32; ++k) wide[k] = bytes[31 - k];
  wide[31] &= 0x1F;
  Scalar s = Scalar::from_wide(wide);
  sodium_memzero(wide.data(), wide.size());
  return s;
}

ExtendedPrivKey new_master_xpriv(std::span<const uint8_t> seed) {
  // The length comes from the `string_view`, so the key is 12 bytes without the terminating zero.
  static constexpr std::string_view kKey = "Bitcoin seed";
  Hasher hasher(Hasher::Kind::Plain,
                std::span(reinterpret_cast<const uint8_t*>(kKey.data()), kKey.size()));
  hasher.update(seed);
  ExtendedPrivKey master;
  hasher.finish(master.scalar, master.chain_code);
  return master;
}

// Costs a base multiplication on each call, even for a hardened child, whose fingerprint needs the
// point too.
ExtendedPrivKey derive_child(const ExtendedPrivKey& parent, uint32_t child_number) {
  return derive_child(parent, child_number, platform::frost::Point::base_mul(parent.scalar));
}

// `parent_point` must be the point of `parent.scalar`, which is not checked here. A wrong point
// would change the fingerprint, and for a non-hardened child the key and chain code as well.
ExtendedPrivKey derive_child(const ExtendedPrivKey& parent, uint32_t child_number,
                             const platform::frost::Point& parent_point) {
  const bool hardened = (child_number & kHardened) != 0;
  // Checked before any hashing, since adding 1 to the maximum depth would wrap to 0.
  if (parent.depth == std::numeric_limits<uint64_t>::max())
    platform::throw_nested_over(Error(hardened ? Error::Kind::Hardened : Error::Kind::NonHardened), DepthError());
  std::array<uint8_t, 4> index;
  big_endian(child_number, index);

  Hasher hasher(hardened ? Hasher::Kind::Hardened : Hasher::Kind::Plain, parent.chain_code);
  hasher.update(hardened ? std::span<const uint8_t>(parent.scalar.bytes()) : std::span<const uint8_t>(parent_point.bytes()));
  // The child number goes in last and includes the hardened bit; changing the order of the updates
  // would change every derived key.
  hasher.update(index);

  ExtendedPrivKey child;
  Scalar tweak;
  hasher.finish(tweak, child.chain_code);
  // Only the sum is kept: whoever knows the tweak and the child's scalar could recover the
  // parent's, so the tweak is wiped next.
  child.scalar = parent.scalar + tweak;
  tweak.wipe();
  child.depth = parent.depth + 1;
  child.parent_fingerprint = fingerprint(parent_point);
  child.child_number = child_number;
  return child;
}

}  // namespace halvern::wallet::bip32
