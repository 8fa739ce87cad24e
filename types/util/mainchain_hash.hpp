// The adapter `MainchainHash` of a mainchain hash field (txid, block hash), kept in mainchain
// internal byte order: canonical = the 32 bytes raw; storage = a byte string (64-bit length,
// always 32, then the bytes); JSON = 64 hex digits of the bytes reversed, as the mainchain
// shows them (reading expects "an ASCII hex string" and fails with the mainchain parse's text).
#pragma once

#include <concepts>
#include <nlohmann/json_fwd.hpp>

#include "platform/bitcoin/hashes.hpp"
#include "platform/codec/codec.hpp"

namespace platform::json {
class Reader;
}

namespace halvern_types::schema {
struct BitcoinBlockHash;
}  // namespace halvern_types::schema

namespace halvern_types::util {

namespace detail {
// The 32 bytes of a stored mainchain hash; the length error comes after the bytes are taken.
std::array<uint8_t, 32> decode_mainchain_hash(platform::codec::Reader& r);
void encode_mainchain_hash_json(nlohmann::ordered_json& out, const std::array<uint8_t, 32>& bytes);
std::array<uint8_t, 32> decode_mainchain_hash_json(platform::json::Reader& r);
}  // namespace detail

struct MainchainHash {
  // In schemas a mainchain block hash is "bitcoin.BlockHash".
  template <class F>
    requires std::same_as<F, platform::bitcoin::BlockHash>
  using SchemaAs = schema::BitcoinBlockHash;

  template <platform::codec::ByteSink S, class Tag>
  static void encode_canonical(platform::codec::Writer<S>& w,
                               const platform::bitcoin::Hash256<Tag>& hash) {
    w.bytes(hash.bytes());
  }
  template <platform::codec::ByteSink S, class Tag>
  static void encode_storage(platform::codec::Writer<S>& w,
                             const platform::bitcoin::Hash256<Tag>& hash) {
    w.template le<uint64_t>(32);
    w.bytes(hash.bytes());
  }
  template <class Tag>
  static void decode_storage(platform::codec::Reader& r, platform::bitcoin::Hash256<Tag>& out) {
    out = platform::bitcoin::Hash256<Tag>(detail::decode_mainchain_hash(r));
  }
  static constexpr size_t kStorageMinSize = 40;

  template <class Tag>
  static void encode_json(nlohmann::ordered_json& out,
                          const platform::bitcoin::Hash256<Tag>& hash) {
    detail::encode_mainchain_hash_json(out, hash.bytes());
  }
  template <class Tag>
  static void decode_json(platform::json::Reader& r, platform::bitcoin::Hash256<Tag>& out) {
    out = platform::bitcoin::Hash256<Tag>(detail::decode_mainchain_hash_json(r));
  }
};

}  // namespace halvern_types::util
