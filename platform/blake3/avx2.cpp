// AVX2 kernel: eight inputs at a time, one per 32-bit lane. This file alone is compiled with
// -mavx2; it runs only after the CPU check. Fewer than eight inputs go to the SSE4.1 kernel.
#include "platform/blake3/kernels.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

namespace platform::blake3::detail::avx2 {
namespace {

#define ALWAYS_INLINE inline __attribute__((always_inline))

// Unaligned access is needed here: message pointers can have any address, and the lo and hi arrays
// in hash8 are only aligned for uint32_t.
ALWAYS_INLINE __m256i loadu(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
ALWAYS_INLINE void storeu(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
ALWAYS_INLINE __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
ALWAYS_INLINE __m256i xor_(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
ALWAYS_INLINE __m256i set1(uint32_t w) { return _mm256_set1_epi32(static_cast<int>(w)); }

// Byte shuffles that rotate each 32-bit word right by 16 and by 8.
alignas(32) constexpr uint8_t kRotr16[32] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                             2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
// Index i names the source byte for byte i. The word 0x44332211 lies in memory as 11 22 33 44;
// picking bytes 1, 2, 3, 0 gives 22 33 44 11, which is 0x11443322.
alignas(32) constexpr uint8_t kRotr8[32] = {1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12,
                                            1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12};

// The shuffle takes its mask straight from memory. Left to itself the compiler keeps both masks in
// registers, and the sixteen state words then no longer fit: the spills it adds cost about a
// sixth of the throughput.
ALWAYS_INLINE __m256i shuffle_bytes(__m256i x, const uint8_t (&mask)[32]) {
  __m256i r;
  asm("vpshufb %2, %1, %0" : "=x"(r) : "x"(x), "m"(*reinterpret_cast<const __m256i*>(mask)));
  return r;
}

ALWAYS_INLINE __m256i rotr16(__m256i x) { return shuffle_bytes(x, kRotr16); }
// Twelve is not a whole number of bytes, so no byte shuffle can do this. The left shift by 20 = 32
// - 12 brings back the bits that the right shift drops.
ALWAYS_INLINE __m256i rotr12(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20));
}
ALWAYS_INLINE __m256i rotr8(__m256i x) { return shuffle_bytes(x, kRotr8); }
ALWAYS_INLINE __m256i rotr7(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25));
}

// Mixes two message words into four state words, in all eight lanes at once. Every step reads the
// result of the one before it, so the order is fixed; additions wrap modulo 2^32.
ALWAYS_INLINE void g(__m256i* v, int a, int b, int c, int d, __m256i x, __m256i y) {
  v[a] = add(add(v[a], x), v[b]);
  v[d] = rotr16(xor_(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rotr12(xor_(v[b], v[c]));
  v[a] = add(add(v[a], y), v[b]);
  v[d] = rotr8(xor_(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rotr7(xor_(v[b], v[c]));
}

// R is a template argument so that the schedule indexes are compile-time constants. The round
// number selects only the order in which the message words are used.
template <int R>
ALWAYS_INLINE void round8(__m256i* v, const __m256i* m) {
  constexpr const uint8_t* k = kSchedule[R];
  g(v, 0, 4, 8, 12, m[k[0]], m[k[1]]);
  g(v, 1, 5, 9, 13, m[k[2]], m[k[3]]);
  g(v, 2, 6, 10, 14, m[k[4]], m[k[5]]);
  g(v, 3, 7, 11, 15, m[k[6]], m[k[7]]);
  // The first four calls mix the columns of the 4x4 state and these four its diagonals. They read
  // what the columns wrote, so the two groups can't be swapped.
  g(v, 0, 5, 10, 15, m[k[8]], m[k[9]]);
  g(v, 1, 6, 11, 12, m[k[10]], m[k[11]]);
  g(v, 2, 7, 8, 13, m[k[12]], m[k[13]]);
  g(v, 3, 4, 9, 14, m[k[14]], m[k[15]]);
}

// 8x8 transpose of 32-bit words: rows in, columns out (its own inverse).
ALWAYS_INLINE void transpose8(__m256i x[8]) {
  // Unpacking works within each 128-bit half: for rows a and b, t0 is a0 b0 a1 b1 | a4 b4 a5 b5.
  const __m256i t0 = _mm256_unpacklo_epi32(x[0], x[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(x[0], x[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(x[2], x[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(x[2], x[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(x[4], x[5]);
  const __m256i t5 = _mm256_unpackhi_epi32(x[4], x[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(x[6], x[7]);
  const __m256i t7 = _mm256_unpackhi_epi32(x[6], x[7]);
  // Within each 128-bit half, u0 holds word 0 (low half) / word 4 (high half) of rows 0-3, etc.
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
  const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
  const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
  const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
  const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
  // Selector 0x20 joins the two low halves and 0x31 the two high halves, so x[0] gets word 0 of
  // rows 0-7 and x[4] gets word 4.
  x[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  x[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  x[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  x[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  x[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  x[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  x[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  x[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Hashes eight equally long inputs of whole blocks into 256 bytes at `out`. State is held by word,
// not by input: h[i] contains word i of all eight chaining values.
void hash8(const uint8_t* const* inputs, size_t blocks, const uint32_t key[8], uint64_t counter,
           bool increment_counter, uint8_t flags, uint8_t flags_start, uint8_t flags_end,
           uint8_t* out) {
  __m256i h[8];
  for (int i = 0; i < 8; ++i) h[i] = set1(key[i]);
  uint32_t lo[8], hi[8];
  for (int j = 0; j < 8; ++j) {
    // The sum is formed in 64 bits before it is split, so the carry reaches the high half. From
    // 2^32 - 5, lane 4 gets lo 0xFFFFFFFF, hi 0, and lane 5 gets lo 0, hi 1.
    const uint64_t c = counter + (increment_counter ? static_cast<uint64_t>(j) : 0);
    lo[j] = static_cast<uint32_t>(c);
    hi[j] = static_cast<uint32_t>(c >> 32);
  }
  const __m256i counter_lo = loadu(lo), counter_hi = loadu(hi);
  uint8_t block_flags = flags | flags_start;
  for (size_t b = 0; b < blocks; ++b) {
    // With a single block, this block carries both the start and the end flags.
    if (b + 1 == blocks) block_flags |= flags_end;
    const size_t offset = b * kBlockLen;
    __m256i m[16];
    for (int half = 0; half < 2; ++half) {
      // Row j is 32 bytes of input j. After the transpose, m[w] holds message word w of all eight
      // inputs, as round8 expects.
      for (int j = 0; j < 8; ++j) m[8 * half + j] = loadu(inputs[j] + offset + 32 * half);
      transpose8(m + 8 * half);
    }
    __m256i v[16] = {h[0],
                     h[1],
                     h[2],
                     h[3],
                     h[4],
                     h[5],
                     h[6],
                     h[7],
                     set1(kIv[0]),
                     set1(kIv[1]),
                     set1(kIv[2]),
                     set1(kIv[3]),
                     counter_lo,
                     counter_hi,
                     set1(kBlockLen),
                     set1(block_flags)};
    round8<0>(v, m);
    round8<1>(v, m);
    round8<2>(v, m);
    round8<3>(v, m);
    round8<4>(v, m);
    round8<5>(v, m);
    round8<6>(v, m);
    // Folding the two state halves gives the chaining value that the next block starts from.
    for (int i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
    block_flags = flags;
  }
  // Back from one word per row to one input per row, so that each store writes a complete 32-byte
  // chaining value.
  transpose8(h);
  for (int j = 0; j < 8; ++j) storeu(out + 32 * j, h[j]);
}

}  // namespace

// Nine inputs make one hash8 call and leave one input for the SSE4.1 kernel, with `out` advanced
// by 256 bytes.
void hash_many(const uint8_t* const* inputs, size_t num_inputs, size_t blocks,
               const uint32_t key[8], uint64_t counter, bool increment_counter, uint8_t flags,
               uint8_t flags_start, uint8_t flags_end, uint8_t* out) {
  while (num_inputs >= 8) {
    hash8(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
    // Chunks are numbered consecutively, so the next batch starts eight later. Parent nodes all
    // use the same counter, which must then stay put.
    if (increment_counter) counter += 8;
    inputs += 8;
    num_inputs -= 8;
    out += 8 * 32;
  }
  sse41::hash_many(inputs, num_inputs, blocks, key, counter, increment_counter, flags, flags_start,
                   flags_end, out);
}

}  // namespace platform::blake3::detail::avx2

#endif  // __x86_64__
