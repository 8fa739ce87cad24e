#include "platform/jsonrpc/uuid.hpp"

#include "platform/error/error.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>

namespace platform::jsonrpc {

std::string random_uuid_simple() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) platform::fatal("libsodium could not be initialised");
  std::array<uint8_t, 16> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace platform::jsonrpc
