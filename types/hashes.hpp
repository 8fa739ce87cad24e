// The chain's hash function and the identifiers it produces.
//
// `hash` is unkeyed BLAKE3 over a value's canonical encoding, streamed straight into the hasher;
// `hash_with_scratch_buffer` gives the same bytes through the calling thread's reusable hasher.
// The eight sidechain hash types are 32 bytes in the order BLAKE3 produced them: text and JSON
// are 64 lower-case hex digits in that order, the binary encodings the raw bytes. `M6id`, a
// withdrawal bundle's mainchain txid, follows mainchain conventions instead (reversed hex).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "platform/bitcoin/hex.hpp"
#include "platform/blake3/blake3.hpp"
#include "platform/codec/codec.hpp"
#include "platform/error/error.hpp"
#include "platform/record/canonical.hpp"
#include "types/util/hexstr.hpp"
#include "platform/record/record.hpp"

namespace platform::json {
class Reader;
}

namespace halvern_types::hashes {

using Hash = std::array<uint8_t, 32>;

// A 32-byte sidechain hash. Equality is bytewise, ordering lexicographic over the stored bytes
// (the same order as the text forms). Parsing fails with platform::bitcoin::HexError.
template <class Tag>
class SidechainHash {
 public:
  static constexpr std::string_view kName = Tag::kName;
  static constexpr bool kTransparent = true;
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("bytes", self.bytes_, util::HexStrHumanReadable{});
  }

  constexpr SidechainHash() = default;
  constexpr explicit SidechainHash(const Hash& bytes) : bytes_(bytes) {}

  const Hash& as_bytes() const noexcept { return bytes_; }
  // 64 lower-case hex digits, no prefix: the display and debug text alike.
  std::string to_string() const { return util::to_hex(bytes_); }
  // 64 hex digits of either case, with an optional "0x"/"0X" prefix.
  static SidechainHash parse(std::string_view text) { return SidechainHash(platform::bitcoin::parse_hex32(text)); }

  friend bool operator==(const SidechainHash&, const SidechainHash&) = default;
  friend auto operator<=>(const SidechainHash&, const SidechainHash&) = default;

 private:
  Hash bytes_{};
};

#define HALVERN_SIDECHAIN_HASH(Name)                          \
  struct Name##Tag {                                          \
    static constexpr std::string_view kName = #Name;          \
  };                                                          \
  using Name = SidechainHash<Name##Tag>

HALVERN_SIDECHAIN_HASH(BlockHash);
HALVERN_SIDECHAIN_HASH(Txid);
HALVERN_SIDECHAIN_HASH(MerkleRoot);
HALVERN_SIDECHAIN_HASH(InputsMerkleRoot);
HALVERN_SIDECHAIN_HASH(OutputsMerkleRoot);
HALVERN_SIDECHAIN_HASH(CoinbaseMerkleRoot);
HALVERN_SIDECHAIN_HASH(TxMerkleRoot);
HALVERN_SIDECHAIN_HASH(CoinbaseTxid);

#undef HALVERN_SIDECHAIN_HASH

// A withdrawal bundle's identifier: the mainchain txid of the bundle transaction, 32 bytes in
// mainchain internal order. It has no canonical encoding (it is never hashed or signed).
struct M6id {
  static constexpr std::string_view kName = "M6id";
  static constexpr size_t kStorageMinSize = 40;

  Hash bytes{};

  // 64 lower-case hex digits of the bytes in reverse order, as a mainchain txid is shown.
  std::string to_string() const;
  // "M6id(" + to_string() + ")".
  std::string debug_string() const;
  // Exactly 64 hex digits of either case, no prefix; the bytes are taken in reverse order.
  // Throws platform::bitcoin::ParseHashError, as a mainchain txid's parse does.
  static M6id parse(std::string_view text);

  friend bool operator==(const M6id&, const M6id&) = default;
  friend auto operator<=>(const M6id&, const M6id&) = default;
};

// Storage: a 64-bit length (always 32), then the 32 bytes in stored order. Reading fails with
// the end-of-input error when the length runs past the input, else with an invalid-length
// error for a length other than 32.
template <platform::codec::ByteSink S>
void encode_storage(platform::codec::Writer<S>& w, const M6id& value) {
  w.template le<uint64_t>(32);
  w.bytes(value.bytes);
}
void decode_storage(platform::codec::Reader& r, M6id& out);
// JSON: a string holding the display text; reading accepts what `M6id::parse` accepts and
// expects "an ASCII hex string".
void encode_json(nlohmann::ordered_json& out, const M6id& value);
void decode_json(platform::json::Reader& r, M6id& out);

namespace detail {

template <class T>
void stream_canonical(platform::blake3::Hasher& hasher, const T& value) {
  try {
    platform::record::write_canonical(hasher, value);
  } catch (const platform::codec::EncodeError& e) {
    platform::fatal("canonical encoding failed while computing a hash: " + e.text());
  }
}

// Holds the calling thread's `HASHER` for one call, reset to its initial state.
class ScratchHasher {
 public:
  ScratchHasher();
  ~ScratchHasher();
  ScratchHasher(const ScratchHasher&) = delete;
  ScratchHasher& operator=(const ScratchHasher&) = delete;
  platform::blake3::Hasher& get() noexcept { return *hasher_; }

 private:
  platform::blake3::Hasher* hasher_;
};

}  // namespace detail

// Unkeyed BLAKE3 of the canonical encoding of `value`, through a fresh hasher. An encoding
// failure (a list beyond 2^32 - 1 elements, which the system never builds) is fatal.
template <class T>
Hash hash(const T& value) {
  platform::blake3::Hasher hasher;
  detail::stream_canonical(hasher, value);
  return hasher.finalize();
}

// The same bytes as `hash`, through the calling thread's reusable hasher.
template <class T>
Hash hash_with_scratch_buffer(const T& value) {
  detail::ScratchHasher scratch;
  detail::stream_canonical(scratch.get(), value);
  return scratch.get().finalize();
}

}  // namespace halvern_types::hashes

namespace halvern_types::hashes::detail {
size_t hash_bytes(const Hash& bytes) noexcept;
}

template <class Tag>
struct std::hash<halvern_types::hashes::SidechainHash<Tag>> {
  size_t operator()(const halvern_types::hashes::SidechainHash<Tag>& h) const noexcept {
    return halvern_types::hashes::detail::hash_bytes(h.as_bytes());
  }
};

template <>
struct std::hash<halvern_types::hashes::M6id> {
  size_t operator()(const halvern_types::hashes::M6id& h) const noexcept {
    return halvern_types::hashes::detail::hash_bytes(h.bytes);
  }
};
