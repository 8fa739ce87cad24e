// SHA-256 and double SHA-256, the hash of the mainchain's transaction ids, block hashes and
// Merkle nodes. `Sha256` is a byte sink, so a consensus encoding streams straight into it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace platform::bitcoin {

using Digest32 = std::array<uint8_t, 32>;

// Incremental SHA-256.
class Sha256 {
 public:
  Sha256();
  void write(std::span<const uint8_t> bytes);
  // The digest of everything written; the hasher is not to be used afterwards.
  Digest32 finalize();

 private:
  alignas(8) std::array<uint8_t, 104> state_;  // the crypto library's state, kept opaque here
};

// Incremental double SHA-256: SHA-256 of the SHA-256 of everything written.
class Sha256d {
 public:
  void write(std::span<const uint8_t> bytes) { inner_.write(bytes); }
  Digest32 finalize();

 private:
  Sha256 inner_;
};

Digest32 sha256(std::span<const uint8_t> bytes);
Digest32 sha256d(std::span<const uint8_t> bytes);

}  // namespace platform::bitcoin
