// CompactSize, the variable-length count that prefixes every list and byte string of the
// mainchain's consensus encoding: one byte below 0xfd, else a marker byte (0xfd, 0xfe, 0xff)
// and a 2-, 4- or 8-byte little-endian number.
#pragma once

#include <cstdint>

#include "platform/codec/codec.hpp"

namespace platform::bitcoin {

// The largest count a decoder accepts; no list or string of a valid block or transaction
// comes near it.
inline constexpr uint64_t kMaxCompactSize = 0x02000000;

// Bytes that the CompactSize of `n` takes: 1, 3, 5 or 9.
constexpr uint64_t compact_size_len(uint64_t n) noexcept {
  return n < 0xfd ? 1 : n <= 0xffff ? 3 : n <= 0xffffffff ? 5 : 9;
}

template <codec::ByteSink S>
void write_compact_size(codec::Writer<S>& w, uint64_t n) {
  if (n < 0xfd) {
    w.u8(static_cast<uint8_t>(n));
  } else if (n <= 0xffff) {
    w.u8(0xfd);
    w.template le<uint16_t>(static_cast<uint16_t>(n));
  } else if (n <= 0xffffffff) {
    w.u8(0xfe);
    w.template le<uint32_t>(static_cast<uint32_t>(n));
  } else {
    w.u8(0xff);
    w.template le<uint64_t>(n);
  }
}

// Reads a CompactSize. Throws codec::DecodeError when the input ends, when the number is not
// in its shortest form, or when it exceeds kMaxCompactSize.
uint64_t read_compact_size(codec::Reader& r);

// A CompactSize length followed by that many bytes.
template <codec::ByteSink S>
void write_var_bytes(codec::Writer<S>& w, codec::ByteView bytes) {
  write_compact_size(w, bytes.size());
  w.bytes(bytes);
}
codec::Bytes read_var_bytes(codec::Reader& r);

}  // namespace platform::bitcoin
