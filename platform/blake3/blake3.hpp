// BLAKE3 in its three modes: plain hashing, keyed hashing and key derivation, with extended
// output. Portable, with SSE4.1 and AVX2 paths chosen at run time; results are the same on all.
//
// Included by the chain's hash module everywhere, so it stays light.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace platform::blake3 {

inline constexpr size_t kOutLen = 32, kKeyLen = 32;
using Digest = std::array<uint8_t, 32>;

// Incremental hasher. A plain value (about 1.9 KiB, no heap): copy it to fork a hash.
// Also a byte sink (write), so encoders can stream straight into it.
class Hasher {
 public:
  // Plain (unkeyed) mode.
  Hasher();
  // Keyed mode with a 32-byte key.
  static Hasher keyed(std::span<const uint8_t, 32> key);
  // Key-derivation mode: `context` is hashed first and keys the hashing of the key material.
  static Hasher derive_key(std::string_view context);

  // Appends input; any split of the same bytes over calls gives the same result.
  Hasher& update(std::span<const uint8_t> input) {
    // Most writes are small fields that fit in the current block.
    if (input.size() <= kBlockSize - buf_len_) {
      if (!input.empty()) std::memcpy(buf_ + buf_len_, input.data(), input.size());
      buf_len_ = static_cast<uint8_t>(buf_len_ + input.size());
      return *this;
    }
    return update_blocks(input);
  }
  void write(std::span<const uint8_t> input) { update(input); }

  // The 32-byte hash of everything so far. Leaves the state unchanged: more input may follow.
  Digest finalize() const;
  // Extended output: fills `out` with the output stream starting at byte offset `seek`.
  void finalize_xof(std::span<uint8_t> out, uint64_t seek = 0) const;

  // Back to the empty state of the same mode and key.
  void reset();

 private:
  struct Output;
  static constexpr size_t kBlockSize = 64;
  static constexpr size_t kCvSize = 32;
  // Subtrees of up to 2^54 chunks (2^64 bytes), plus one not yet merged.
  static constexpr size_t kMaxDepth = 55;

  Hasher(const uint32_t key[8], uint8_t flags);
  Hasher& update_blocks(std::span<const uint8_t> input);
  void chunk_update(const uint8_t* input, size_t len);
  size_t chunk_len() const { return blocks_compressed_ * kBlockSize + buf_len_; }
  Output chunk_output() const;
  Output root_output() const;
  void push_cv(const uint8_t cv[32], uint64_t chunk_counter);
  void merge_stack(uint64_t total_chunks);

  uint32_t key_[8];
  // The chunk being filled: its chaining value, counter and last, not yet compressed block.
  uint32_t cv_[8];
  uint64_t chunk_counter_;
  uint8_t buf_[kBlockSize];
  uint8_t buf_len_;
  uint8_t blocks_compressed_;
  uint8_t flags_;
  // Chaining values of completed subtrees left of the current chunk, largest first.
  uint8_t stack_len_;
  uint8_t cv_stack_[kMaxDepth * kCvSize];
};

// One-shot forms.
Digest hash(std::span<const uint8_t> input);
Digest keyed_hash(std::span<const uint8_t, 32> key, std::span<const uint8_t> input);
// Derives out.size() bytes of key from `key_material` under `context`.
void derive_key(std::string_view context, std::span<const uint8_t> key_material,
                std::span<uint8_t> out);

}  // namespace platform::blake3
