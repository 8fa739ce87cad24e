#include "platform/jsonrpc/uuid.hpp"

#include "platform/error/error.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace platform::jsonrpc {

void append_random_uuid_simple(std::string& out) {
  static const bool ready = sodium_init() >= 0;
  if (!ready) platform::fatal("libsodium could not be initialised");
  // The operating system's bytes are fetched for 256 UUIDs at a time: one system call per
  // request id would be a good part of the cost of a quick call.
  thread_local std::array<uint8_t, 4096> pool;
  thread_local std::size_t used = pool.size();
  if (used == pool.size()) {
    randombytes_buf(pool.data(), pool.size());
    used = 0;
  }
  std::array<uint8_t, 16> bytes;
  std::copy_n(pool.begin() + static_cast<std::ptrdiff_t>(used), bytes.size(), bytes.begin());
  used += bytes.size();
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + 32);
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
}

std::string random_uuid_simple() {
  std::string out;
  append_random_uuid_simple(out);
  return out;
}

}  // namespace platform::jsonrpc
