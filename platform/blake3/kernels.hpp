// Internal to platform/blake3: the constants of the hash and the compression kernels of each
// instruction-set path. Nothing here is part of the public interface.
//
// The SIMD kernels live in files compiled with wider instruction sets, so this header holds
// declarations and constant data only: an inline function defined here could be emitted by one
// of those files and picked by the linker for every caller, including CPUs that lack the set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::blake3::detail {

inline constexpr size_t kBlockLen = 64;
inline constexpr size_t kChunkLen = 1024;
inline constexpr size_t kBlocksPerChunk = kChunkLen / kBlockLen;
inline constexpr size_t kMaxSimdDegree = 8;  // widest kernel: eight lanes of 32 bits

// Domain flags of a compression.
inline constexpr uint8_t kChunkStart = 1 << 0;
inline constexpr uint8_t kChunkEnd = 1 << 1;
inline constexpr uint8_t kParent = 1 << 2;
inline constexpr uint8_t kRoot = 1 << 3;
inline constexpr uint8_t kKeyedHash = 1 << 4;
inline constexpr uint8_t kDeriveKeyContext = 1 << 5;
inline constexpr uint8_t kDeriveKeyMaterial = 1 << 6;

inline constexpr uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                    0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Message word order of each of the seven rounds: row r is the fixed word permutation applied r
// times.
inline constexpr uint8_t kSchedule[7][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8},
    {3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1},
    {10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6},
    {12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4},
    {9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7},
    {11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13},
};

// Hashes `num_inputs` inputs of `blocks` whole blocks each, every one starting from `key`, and
// writes their 32-byte chaining values one after another to `out`. Input i uses counter
// `counter + i` when `increment_counter`, else `counter`; its first block adds `flags_start` and
// its last `flags_end` to `flags`. Serves both whole chunks and parent nodes (one block each).
using HashManyFn = void (*)(const uint8_t* const* inputs, size_t num_inputs, size_t blocks,
                            const uint32_t key[8], uint64_t counter, bool increment_counter,
                            uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out);

// Single blocks are always compressed by the scalar code: a block's rounds form one dependency
// chain, and on the reference machines (two-cycle vector latency) a row-wise SIMD form of it ran
// at half the scalar speed.
namespace portable {
// Compresses one 64-byte block (zero-padded past block_len) into the chaining value `cv`.
void compress_in_place(uint32_t cv[8], const uint8_t block[64], uint8_t block_len, uint64_t counter,
                       uint8_t flags);
// Compresses one block and writes the full 64-byte output (the extended-output form).
void compress_xof(const uint32_t cv[8], const uint8_t block[64], uint8_t block_len,
                  uint64_t counter, uint8_t flags, uint8_t out[64]);
void hash_many(const uint8_t* const* inputs, size_t num_inputs, size_t blocks,
               const uint32_t key[8], uint64_t counter, bool increment_counter, uint8_t flags,
               uint8_t flags_start, uint8_t flags_end, uint8_t* out);
}  // namespace portable

// Needs SSE4.1 (x86-64 only).
namespace sse41 {
void hash_many(const uint8_t* const* inputs, size_t num_inputs, size_t blocks,
               const uint32_t key[8], uint64_t counter, bool increment_counter, uint8_t flags,
               uint8_t flags_start, uint8_t flags_end, uint8_t* out);
}  // namespace sse41

// Needs AVX2 and SSE4.1 (x86-64 only).
namespace avx2 {
void hash_many(const uint8_t* const* inputs, size_t num_inputs, size_t blocks,
               const uint32_t key[8], uint64_t counter, bool increment_counter, uint8_t flags,
               uint8_t flags_start, uint8_t flags_end, uint8_t* out);
}  // namespace avx2

}  // namespace platform::blake3::detail
