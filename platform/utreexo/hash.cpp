// The parent hash is SHA-512/256 of exactly 64 bytes, which pad to one 128-byte block: one call
// of OpenSSL's SHA-512 block function, started from the SHA-512/256 initial value, gives it.
// That entry point is deprecated in OpenSSL 3 but still provided, and this file alone uses it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "platform/utreexo/hash.hpp"

#include <openssl/sha.h>

#include <cstring>

namespace platform::utreexo {
namespace {

// The SHA-512/256 initial hash value (FIPS 180-4, 5.3.6.2).
constexpr SHA_LONG64 kInitial[8] = {0x22312194FC2BF72CULL, 0x9F555FA3C84C64C2ULL, 0x2393B86B6F53B151ULL,
                                    0x963877195940EABDULL, 0x96283EE2A88EFFE3ULL, 0xBE5E1E2553863992ULL,
                                    0x2B0199FC2C85B8AAULL, 0x0EB72DDC81C52CA2ULL};

}  // namespace

Hash parent_hash(const Hash& left, const Hash& right) {
  // left ‖ right, the 0x80 end marker, zeros, and the message length in bits (512) as a
  // 128-bit big-endian number.
  unsigned char block[SHA512_CBLOCK] = {};
  std::memcpy(block, left.data(), 32);
  std::memcpy(block + 32, right.data(), 32);
  block[64] = 0x80;
  block[SHA512_CBLOCK - 2] = 0x02;
  SHA512_CTX ctx;
  std::memcpy(ctx.h, kInitial, sizeof kInitial);
  SHA512_Transform(&ctx, block);
  Hash out;
  for (size_t w = 0; w < 4; ++w) {
    for (size_t b = 0; b < 8; ++b) out[8 * w + b] = static_cast<uint8_t>(ctx.h[w] >> (56 - 8 * b));
  }
  return out;
}

}  // namespace platform::utreexo
