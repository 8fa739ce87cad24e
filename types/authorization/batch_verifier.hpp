// Checking many signatures in one combined equation, with random coefficients that nobody can
// predict yet that need no outside randomness.
//
// The coefficients come from a transcript: a BLAKE3 hasher keyed with the caller's 32-byte key
// takes, for every queued item in order, the verifying key (32 bytes), R (32), z (32), the
// message length (u32 LE) and the message, and at the end the item count (u64 LE). Its 32-byte
// output keys a ChaCha20 keystream (20 rounds, the fixed 8-byte nonce kCoefficientNonce, block
// counter from 0); coefficient i is the keystream's 64-byte block i reduced modulo the group
// order. Whoever made the signatures cannot know the coefficients before fixing every item, so
// a forged batch passes only by chance; and the same key and items always give the same
// outcome.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/blake3/blake3.hpp"
#include "platform/codec/codec.hpp"
#include "platform/frost/error.hpp"
#include "platform/frost/frost.hpp"

namespace halvern_types::authorization {

// The nonce of every coefficient keystream.
inline constexpr std::array<uint8_t, 8> kCoefficientNonce{};

class BatchVerifier {
 public:
  // One signature to check; the references and the message must outlive the call that takes it.
  struct Item {
    const platform::frost::VerifyingKey& key;
    const platform::frost::Signature& signature;
    platform::codec::ByteView message;
  };

  // An empty batch whose transcript is keyed with `key`.
  explicit BatchVerifier(std::span<const uint8_t, 32> key);

  // Feeds the item into the transcript, counts it and queues it with its challenge. A message
  // longer than 2^32 - 1 bytes is fatal (its length cannot be encoded).
  void queue_item(const platform::frost::VerifyingKey& key, const platform::frost::Signature& signature,
                  platform::codec::ByteView message);

  // The same as `queue_item` for each item in order; the challenges are computed on the
  // data-parallel worker pool.
  void queue_items_on_pool(std::span<const Item> items);

  // Checks every queued item at once. Throws platform::frost::Error InvalidSignature when the
  // combined equation fails or nothing was queued.
  void verify() &&;

  // As `verify`, with the equation cut into about one part per worker of the data-parallel
  // pool, each part one multi-scalar multiplication; the parts' residuals add up.
  void verify_on_pool() &&;

  uint64_t item_count() const noexcept { return count_; }

 private:
  void feed(const platform::frost::VerifyingKey& key, const platform::frost::Signature& signature,
            platform::codec::ByteView message);
  std::vector<platform::frost::Scalar> coefficients();

  platform::blake3::Hasher transcript_;
  uint64_t count_ = 0;
  std::vector<platform::frost::BatchItem> items_;
};

}  // namespace halvern_types::authorization
