// The game account's secp256k1 key pair, derived from the wallet seed: the secret is BLAKE3 in
// key-derivation mode with the context "Quorvel game account key v1" over the seed; when that
// is not a valid secret key (zero, or not below the curve order), over the seed followed by one
// zero byte, then two, and so on.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/blake3/blake3.hpp"
#include "quorvel-core/entry.hpp"

namespace halvern::wallet {

inline constexpr std::string_view kGameKeyContext = "Quorvel game account key v1";

// The key pair of the first candidate secret that `make` accepts (`make` returns the pair, or
// nothing for an invalid secret; the default is KeyPair::from_secret). Every candidate and the
// hasher's state are wiped.
template <class Make>
quorvel_core::entry::KeyPair derive_game_keypair(std::span<const uint8_t> seed, Make&& make) {
  auto hasher = platform::blake3::Hasher::derive_key(kGameKeyContext);
  hasher.update(seed);
  for (;;) {
    std::array<uint8_t, 32> secret = hasher.finalize();
    std::optional<quorvel_core::entry::KeyPair> pair = make(secret);
    sodium_memzero(secret.data(), secret.size());
    if (pair) {
      sodium_memzero(&hasher, sizeof(hasher));
      return *pair;
    }
    const uint8_t zero = 0;
    hasher.update(std::span(&zero, 1));
  }
}

inline quorvel_core::entry::KeyPair derive_game_keypair(std::span<const uint8_t> seed) {
  return derive_game_keypair(seed, [](const std::array<uint8_t, 32>& secret) {
    return quorvel_core::entry::KeyPair::from_secret(secret);
  });
}

}  // namespace halvern::wallet
