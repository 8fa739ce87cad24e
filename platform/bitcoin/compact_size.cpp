/*
 * Reads CompactSize numbers and the byte strings they prefix, accepting a single encoding for each
 * number.
 */
#include "platform/bitcoin/compact_size.hpp"

namespace platform::bitcoin {

uint64_t read_compact_size(codec::Reader& r) {
  uint8_t first = r.u8();
  uint64_t n;
  // Smallest value that needs the width just read: fd fc 00 gives 252, below 0xfd, and is refused.
  uint64_t minimum;
  switch (first) {
    case 0xfd: n = r.le<uint16_t>(); minimum = 0xfd; break;
    case 0xfe: n = r.le<uint32_t>(); minimum = 0x10000; break;
    case 0xff: n = r.le<uint64_t>(); minimum = 0x100000000; break;
    default: return first;
  }
  if (n < minimum) throw codec::DecodeError::custom("non-canonical compact size");
  if (n > kMaxCompactSize) throw codec::DecodeError::custom("compact size too large");
  return n;
}

codec::Bytes read_var_bytes(codec::Reader& r) {
  uint64_t n = read_compact_size(r);
  // The reader must supply all n bytes before the copy allocates anything.
  auto bytes = r.bytes(n);
  return codec::Bytes(bytes.begin(), bytes.end());
}

}  // namespace platform::bitcoin
