// The mainchain's 32-byte identifiers: transaction ids, witness transaction ids, block hashes
// and Merkle roots. They hold the double SHA-256 digest in the order the hash produced it
// (internal order); their text is the 64 hex digits of the bytes reversed, as the mainchain
// shows them.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "platform/codec/codec.hpp"
#include "platform/error/error.hpp"

namespace platform::bitcoin {

// Failure of reading a mainchain hash from its text.
class ParseHashError : public platform::Error {
 public:
  enum class Kind {
    InvalidLength,  // not exactly 64 characters
    InvalidDigit,
  };
  static ParseHashError invalid_length();
  static ParseHashError invalid_digit();
  Kind kind() const noexcept { return kind_; }

 private:
  explicit ParseHashError(Kind kind);
  Kind kind_;
};

namespace detail {
std::string reversed_hex(const std::array<uint8_t, 32>& bytes);
std::array<uint8_t, 32> parse_reversed_hex(std::string_view text);
}  // namespace detail

// A 32-byte hash in internal order; `Tag` keeps the kinds apart.
template <class Tag>
class Hash256 {
 public:
  using Bytes32 = std::array<uint8_t, 32>;

  // The all-zero hash (the "no parent" block hash, the null outpoint's txid).
  Hash256() : bytes_{} {}
  explicit Hash256(const Bytes32& bytes) : bytes_(bytes) {}

  const Bytes32& bytes() const noexcept { return bytes_; }
  bool is_zero() const noexcept {
    for (uint8_t b : bytes_)
      if (b != 0) return false;
    return true;
  }

  // 64 lower-case hex digits of the bytes in reverse order (last byte first).
  std::string to_string() const { return detail::reversed_hex(bytes_); }
  // Exactly 64 hex digits of either case, no prefix; the last pair becomes the first byte.
  // Throws ParseHashError.
  static Hash256 parse(std::string_view text) { return Hash256(detail::parse_reversed_hex(text)); }

  // Consensus encoding: the 32 bytes in internal order.
  template <codec::ByteSink S>
  void encode(codec::Writer<S>& w) const {
    w.bytes(bytes_);
  }
  static Hash256 decode(codec::Reader& r) { return Hash256(r.array<32>()); }

  friend bool operator==(const Hash256&, const Hash256&) = default;
  // Lexicographic over the bytes in internal order.
  friend std::strong_ordering operator<=>(const Hash256& a, const Hash256& b) {
    int c = std::memcmp(a.bytes_.data(), b.bytes_.data(), 32);
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
  }

 private:
  Bytes32 bytes_;
};

struct TxidTag;
struct WtxidTag;
struct BlockHashTag;
struct MerkleRootTag;

using Txid = Hash256<TxidTag>;              // double SHA-256 of a transaction without witness
using Wtxid = Hash256<WtxidTag>;            // double SHA-256 of a transaction with witness
using BlockHash = Hash256<BlockHashTag>;    // double SHA-256 of an 80-byte block header
using MerkleRoot = Hash256<MerkleRootTag>;  // root of a block's transaction ids

}  // namespace platform::bitcoin

template <class Tag>
struct std::hash<platform::bitcoin::Hash256<Tag>> {
  size_t operator()(const platform::bitcoin::Hash256<Tag>& h) const noexcept {
    size_t out;
    std::memcpy(&out, h.bytes().data(), sizeof(out));  // the bytes are already uniform
    return out;
  }
};
