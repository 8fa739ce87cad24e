// Portable compression kernels: plain 32-bit arithmetic, any CPU.
#include "platform/blake3/kernels.hpp"

namespace platform::blake3::detail::portable {
namespace {

// n must lie between 1 and 31; at 0 the left shift by 32 would be undefined.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Builds the word from single bytes, so host byte order and alignment do not matter: 01 02 03 04
// gives 0x04030201. Each byte is widened to unsigned first, since shifting a promoted int by 24
// could reach its sign bit.
inline uint32_t load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void store32(uint8_t* p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
  p[2] = static_cast<uint8_t>(w >> 16);
  p[3] = static_cast<uint8_t>(w >> 24);
}

// Mixes message words x and y into four state words. The steps cannot be reordered, as each one
// uses the word updated just before it; additions wrap modulo 2^32.
inline void g(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t x, uint32_t y) {
  a = a + b + x;
  d = rotr(d ^ a, 16);
  c = c + d;
  b = rotr(b ^ c, 12);
  a = a + b + y;
  d = rotr(d ^ a, 8);
  c = c + d;
  b = rotr(b ^ c, 7);
}

// One round with its message order fixed at compile time, so every word index is a constant.
template <int R>
inline void round(uint32_t* s, const uint32_t* m) {
  constexpr const uint8_t* k = kSchedule[R];
  // The first four calls mix the columns of the 4 by 4 state and the next four its diagonals.
  // Within a group the calls touch separate words, but the diagonals need the finished columns.
  g(s[0], s[4], s[8], s[12], m[k[0]], m[k[1]]);
  g(s[1], s[5], s[9], s[13], m[k[2]], m[k[3]]);
  g(s[2], s[6], s[10], s[14], m[k[4]], m[k[5]]);
  g(s[3], s[7], s[11], s[15], m[k[6]], m[k[7]]);
  g(s[0], s[5], s[10], s[15], m[k[8]], m[k[9]]);
  g(s[1], s[6], s[11], s[12], m[k[10]], m[k[11]]);
  g(s[2], s[7], s[8], s[13], m[k[12]], m[k[13]]);
  g(s[3], s[4], s[9], s[14], m[k[14]], m[k[15]]);
}

// Runs the seven rounds; leaves the 16-word state before the final feed-forward.
inline void compress_core(const uint32_t cv[8], const uint8_t block[64], uint8_t block_len,
                          uint64_t counter, uint8_t flags, uint32_t s[16]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
  for (int i = 0; i < 8; ++i) s[i] = cv[i];
  for (int i = 0; i < 4; ++i) s[8 + i] = kIv[i];
  // The 64-bit counter fills two words, low half first: 0x100000002 gives s[12] = 2 and s[13] = 1.
  s[12] = static_cast<uint32_t>(counter);
  s[13] = static_cast<uint32_t>(counter >> 32);
  s[14] = block_len;
  s[15] = flags;
  round<0>(s, m);
  round<1>(s, m);
  round<2>(s, m);
  round<3>(s, m);
  round<4>(s, m);
  round<5>(s, m);
  round<6>(s, m);
}

}  // namespace

void compress_in_place(uint32_t cv[8], const uint8_t block[64], uint8_t block_len, uint64_t counter,
                       uint8_t flags) {
  uint32_t s[16];
  compress_core(cv, block, block_len, counter, flags, s);
  // Overwriting cv is fine here because the core has already copied it into the state.
  for (int i = 0; i < 8; ++i) cv[i] = s[i] ^ s[i + 8];
}

void compress_xof(const uint32_t cv[8], const uint8_t block[64], uint8_t block_len,
                  uint64_t counter, uint8_t flags, uint8_t out[64]) {
  uint32_t s[16];
  compress_core(cv, block, block_len, counter, flags, s);
  for (int i = 0; i < 8; ++i) {
    store32(out + 4 * i, s[i] ^ s[i + 8]);
    // The upper half also mixes in the input chaining value, while the lower 32 bytes equal what
    // compress_in_place would leave in cv.
    store32(out + 32 + 4 * i, s[i + 8] ^ cv[i]);
  }
}

void hash_many(const uint8_t* const* inputs, size_t num_inputs, size_t blocks,
               const uint32_t key[8], uint64_t counter, bool increment_counter, uint8_t flags,
               uint8_t flags_start, uint8_t flags_end, uint8_t* out) {
  for (size_t i = 0; i < num_inputs; ++i) {
    uint32_t cv[8];
    for (int w = 0; w < 8; ++w) cv[w] = key[w];
    uint8_t block_flags = flags | flags_start;
    for (size_t b = 0; b < blocks; ++b) {
      // An input of one block gets both the start and the end flag in the same compression.
      if (b + 1 == blocks) block_flags |= flags_end;
      compress_in_place(cv, inputs[i] + b * kBlockLen, kBlockLen, counter, block_flags);
      // Drops the start flag, so that blocks after the first carry only the common flags.
      block_flags = flags;
    }
    for (int w = 0; w < 8; ++w) store32(out + 32 * i + 4 * w, cv[w]);
    if (increment_counter) ++counter;
  }
}

}  // namespace platform::blake3::detail::portable
