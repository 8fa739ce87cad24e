// SSE4.1 kernel: four inputs at a time, one per 32-bit lane. This file alone is compiled with
// -msse4.1; it runs only after the CPU check. Fewer than four inputs go to the portable kernel.
#include "platform/blake3/kernels.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

namespace platform::blake3::detail::sse41 {
namespace {

#define ALWAYS_INLINE inline __attribute__((always_inline))

// Uses the unaligned form because the input pointers carry no alignment promise.
ALWAYS_INLINE __m128i loadu(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
ALWAYS_INLINE void storeu(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
ALWAYS_INLINE __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
ALWAYS_INLINE __m128i xor_(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }

// Byte shuffles that rotate each 32-bit word right by 16 and by 8.
alignas(16) constexpr uint8_t kRotr16[16] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
// Result byte i is taken from source byte mask[i]. For the word 0x04030201, stored as 01 02 03 04,
// this mask gives 02 03 04 01, which is 0x01040302.
alignas(16) constexpr uint8_t kRotr8[16] = {1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12};

// The shuffle takes its mask straight from memory: kept in registers, the masks would push state
// words out to the stack (see the AVX2 kernel).
ALWAYS_INLINE __m128i shuffle_bytes(__m128i x, const uint8_t (&mask)[16]) {
  // This form of pshufb faults on a memory operand that is not 16-byte aligned, so the masks must
  // keep their alignas(16). The "+x" constraint marks x as both read and written.
  asm("pshufb %1, %0" : "+x"(x) : "m"(*reinterpret_cast<const __m128i*>(mask)));
  return x;
}

ALWAYS_INLINE __m128i rotr16(__m128i x) { return shuffle_bytes(x, kRotr16); }
ALWAYS_INLINE __m128i rotr12(__m128i x) {
  // SSE4.1 has no 32-bit rotate, so two shifts whose counts add up to 32 are combined. Rotations
  // by whole bytes need just one shuffle instead.
  return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20));
}
ALWAYS_INLINE __m128i rotr8(__m128i x) { return shuffle_bytes(x, kRotr8); }
ALWAYS_INLINE __m128i rotr7(__m128i x) {
  return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25));
}

// Here v[i] holds state word i of four separate inputs, and a to d are indexes into v. The steps
// must match the portable g exactly, or the two kernels would give different hashes.
ALWAYS_INLINE void g(__m128i* v, int a, int b, int c, int d, __m128i x, __m128i y) {
  v[a] = add(add(v[a], x), v[b]);
  v[d] = rotr16(xor_(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rotr12(xor_(v[b], v[c]));
  v[a] = add(add(v[a], y), v[b]);
  v[d] = rotr8(xor_(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rotr7(xor_(v[b], v[c]));
}

template <int R>
ALWAYS_INLINE void round4(__m128i* v, const __m128i* m) {
  constexpr const uint8_t* k = kSchedule[R];
  g(v, 0, 4, 8, 12, m[k[0]], m[k[1]]);
  g(v, 1, 5, 9, 13, m[k[2]], m[k[3]]);
  g(v, 2, 6, 10, 14, m[k[4]], m[k[5]]);
  g(v, 3, 7, 11, 15, m[k[6]], m[k[7]]);
  g(v, 0, 5, 10, 15, m[k[8]], m[k[9]]);
  g(v, 1, 6, 11, 12, m[k[10]], m[k[11]]);
  g(v, 2, 7, 8, 13, m[k[12]], m[k[13]]);
  g(v, 3, 4, 9, 14, m[k[14]], m[k[15]]);
}

// Rows in, columns out: x[k] becomes word k of all four rows.
ALWAYS_INLINE void transpose4(__m128i x[4]) {
  // Interleaves 32-bit words first, then 64-bit halves. With rows a, b, c, d, t0 is a0 b0 a1 b1
  // and t2 is c0 d0 c1 d1, so x[0] becomes a0 b0 c0 d0 and x[1] becomes a1 b1 c1 d1.
  const __m128i t0 = _mm_unpacklo_epi32(x[0], x[1]);
  const __m128i t1 = _mm_unpackhi_epi32(x[0], x[1]);
  const __m128i t2 = _mm_unpacklo_epi32(x[2], x[3]);
  const __m128i t3 = _mm_unpackhi_epi32(x[2], x[3]);
  x[0] = _mm_unpacklo_epi64(t0, t2);
  x[1] = _mm_unpackhi_epi64(t0, t2);
  x[2] = _mm_unpacklo_epi64(t1, t3);
  x[3] = _mm_unpackhi_epi64(t1, t3);
}

// Hashes exactly four inputs of equal length in lockstep. Between blocks, h[i] holds word i of all
// four chaining values, and lane j belongs to inputs[j] throughout.
void hash4(const uint8_t* const* inputs, size_t blocks, const uint32_t key[8], uint64_t counter,
           bool increment_counter, uint8_t flags, uint8_t flags_start, uint8_t flags_end,
           uint8_t* out) {
  __m128i h[8];
  for (int i = 0; i < 8; ++i) h[i] = _mm_set1_epi32(static_cast<int>(key[i]));
  uint32_t lo[4], hi[4];
  for (int j = 0; j < 4; ++j) {
    // The addition is done in 64 bits before the split, so a carry reaches the high word of the
    // right lanes. From counter 0xFFFFFFFF, the low words are 0xFFFFFFFF, 0, 1, 2 and the high
    // words 0, 1, 1, 1.
    const uint64_t c = counter + (increment_counter ? static_cast<uint64_t>(j) : 0);
    lo[j] = static_cast<uint32_t>(c);
    hi[j] = static_cast<uint32_t>(c >> 32);
  }
  const __m128i counter_lo = loadu(lo), counter_hi = loadu(hi);
  const __m128i len = _mm_set1_epi32(static_cast<int>(kBlockLen));
  uint8_t block_flags = flags | flags_start;
  for (size_t b = 0; b < blocks; ++b) {
    if (b + 1 == blocks) block_flags |= flags_end;
    const size_t offset = b * kBlockLen;
    __m128i m[16];
    for (int part = 0; part < 4; ++part) {
      // Loads the same 16 bytes of each input as four rows; the transpose then leaves message word
      // 4 * part + k of all inputs in m[4 * part + k]. Part 2, for example, covers bytes 32 to 47
      // and yields words 8 to 11.
      for (int j = 0; j < 4; ++j) m[4 * part + j] = loadu(inputs[j] + offset + 16 * part);
      transpose4(m + 4 * part);
    }
    __m128i v[16] = {h[0],
                     h[1],
                     h[2],
                     h[3],
                     h[4],
                     h[5],
                     h[6],
                     h[7],
                     _mm_set1_epi32(static_cast<int>(kIv[0])),
                     _mm_set1_epi32(static_cast<int>(kIv[1])),
                     _mm_set1_epi32(static_cast<int>(kIv[2])),
                     _mm_set1_epi32(static_cast<int>(kIv[3])),
                     counter_lo,
                     counter_hi,
                     len,
                     _mm_set1_epi32(block_flags)};
    round4<0>(v, m);
    round4<1>(v, m);
    round4<2>(v, m);
    round4<3>(v, m);
    round4<4>(v, m);
    round4<5>(v, m);
    round4<6>(v, m);
    for (int i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
    block_flags = flags;
  }
  // Turns the lanes back into one row per input: h[j] then holds words 0 to 3 of input j, and h[4
  // + j] its words 4 to 7. The stores below join the two halves into 32 contiguous bytes.
  transpose4(h);
  transpose4(h + 4);
  for (int j = 0; j < 4; ++j) {
    storeu(out + 32 * j, h[j]);
    storeu(out + 32 * j + 16, h[4 + j]);
  }
}

}  // namespace

void hash_many(const uint8_t* const* inputs, size_t num_inputs, size_t blocks,
               const uint32_t key[8], uint64_t counter, bool increment_counter, uint8_t flags,
               uint8_t flags_start, uint8_t flags_end, uint8_t* out) {
  while (num_inputs >= 4) {
    hash4(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
    // Keeps counters continuous across groups. Ten inputs from counter 5 use 5 to 8, then 9 to 12,
    // and the two left over go to the portable kernel with 13 and 14.
    if (increment_counter) counter += 4;
    inputs += 4;
    num_inputs -= 4;
    out += 4 * 32;
  }
  // Takes the zero to three inputs that remain; with none left, its loop does nothing.
  portable::hash_many(inputs, num_inputs, blocks, key, counter, increment_counter, flags,
                      flags_start, flags_end, out);
}

}  // namespace platform::blake3::detail::sse41

#endif  // __x86_64__
