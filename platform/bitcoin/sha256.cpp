/*
 * Computes single and double SHA-256 with libsodium. The library's state lives in a plain byte
 * array, which keeps its header out of ours, and `as_state` casts that array back for each call.
 */
#include "platform/bitcoin/sha256.hpp"

#include <sodium.h>

#include <cstring>

namespace platform::bitcoin {

// The header hard-codes this size and alignment; another layout fails the build instead of
// overrunning `state_`.
static_assert(sizeof(crypto_hash_sha256_state) == 104);
static_assert(alignof(crypto_hash_sha256_state) <= 8);

namespace {
crypto_hash_sha256_state* as_state(std::array<uint8_t, 104>& raw) {
  return reinterpret_cast<crypto_hash_sha256_state*>(raw.data());
}
}  // namespace

Sha256::Sha256() { crypto_hash_sha256_init(as_state(state_)); }

void Sha256::write(std::span<const uint8_t> bytes) {
  // An empty span may hold a null pointer, which this keeps from the library.
  if (bytes.empty()) return;
  crypto_hash_sha256_update(as_state(state_), bytes.data(), bytes.size());
}

Digest32 Sha256::finalize() {
  Digest32 out;
  crypto_hash_sha256_final(as_state(state_), out.data());
  return out;
}

Digest32 Sha256d::finalize() { return sha256(inner_.finalize()); }

Digest32 sha256(std::span<const uint8_t> bytes) {
  Sha256 h;
  h.write(bytes);
  return h.finalize();
}

Digest32 sha256d(std::span<const uint8_t> bytes) { return sha256(sha256(bytes)); }

}  // namespace platform::bitcoin
