// Game entries: one signed move of a player (buy keys, or cash out), its payload bytes, the
// OP_RETURN script that carries it on L1, the signature hash and BIP340 signing, and the text
// of game deposit addresses.
//
// Everything here is consensus: a different byte or check splits the chain.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "platform/codec/codec.hpp"
#include "platform/error/error.hpp"

namespace quorvel_core::entry {

using platform::codec::Bytes;
using platform::codec::ByteView;

// A BIP340 x-only public key; also the key of a game account.
using XOnlyKey = std::array<uint8_t, 32>;
using Signature = std::array<uint8_t, 64>;
// The 20 bytes of a sidechain address.
using Dest = std::array<uint8_t, 20>;

// What every entry of one game is signed for, so an entry cannot be replayed in another game.
struct Domain {
  std::array<uint8_t, 32> anchor{};  // the anchor L1 block hash, as the game configuration holds it
  uint8_t slot = 0;                  // the sidechain slot

  // Storage encoding (platform/record): the anchor bytes, then the slot byte (33 bytes).
  static constexpr std::string_view kName = "Domain";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("anchor", self.anchor);
    v("slot", self.slot);
  }

  bool operator==(const Domain&) const = default;
};

// A secp256k1 key pair that signs entries. The secret is wiped when the pair is destroyed.
class KeyPair {
 public:
  // The key pair of a 32-byte secret; nothing when the secret is zero or not below the curve order.
  static std::optional<KeyPair> from_secret(const std::array<uint8_t, 32>& secret);

  KeyPair(const KeyPair&) = default;
  KeyPair& operator=(const KeyPair&) = default;
  ~KeyPair();

  // The BIP340 x-only public key (even-y convention).
  const XOnlyKey& xonly() const noexcept { return xonly_; }

 private:
  KeyPair() = default;
  friend struct Entry;
  std::array<uint8_t, 96> pair_{};  // the library's opaque key-pair record
  XOnlyKey xonly_{};
};

// Buy `keys` keys in round `round`, paying at most `max_price` sats per key.
struct Buy {
  uint32_t round = 0;
  uint16_t keys = 0;
  uint64_t max_price = 0;
  bool operator==(const Buy&) const = default;
};

// Pay `amount` sats (0: the whole balance) from the game account to the address `dest`.
struct Cashout {
  uint64_t amount = 0;
  Dest dest{};
  bool operator==(const Cashout&) const = default;
};

using Action = std::variant<Buy, Cashout>;

// Why a payload does not decode.
class DecodeError : public platform::Error {
 public:
  enum class Kind { Length, Magic, Version, Kind };

  static DecodeError bad_length(uint64_t length);
  static DecodeError bad_magic();
  static DecodeError bad_version(uint8_t version);
  static DecodeError bad_kind(uint8_t kind);

  Kind kind() const noexcept { return kind_; }
  // The payload length (Length), byte 4 (Version) or byte 5 (Kind); 0 for Magic.
  uint64_t value() const noexcept { return value_; }

 private:
  DecodeError(Kind kind, uint64_t value);
  Kind kind_;
  uint64_t value_;
};

struct Entry {
  Action action;
  XOnlyKey player{};
  uint64_t nonce = 0;
  uint32_t expires = 0;  // the last game-clock value at which the entry may apply
  Signature sig{};

  // The payload: 128 bytes for a buy, 142 for a cash-out; the signature is the last 64.
  Bytes encode() const;
  // Decodes a payload; throws DecodeError. Field values are not examined.
  static Entry decode(ByteView payload);

  // The L1 output script: OP_RETURN, OP_PUSHDATA1, the payload length, the payload.
  Bytes script() const;
  // Nothing when `script` is not an entry script (exactly one OP_PUSHDATA1 push of a payload
  // starting with the magic); else the decoded entry. Throws DecodeError for a bad payload.
  static std::optional<Entry> from_script(ByteView script);

  // The tagged hash over the domain and every payload byte but the signature.
  std::array<uint8_t, 32> sighash(const Domain& domain) const;

  // Signs a move with fresh auxiliary randomness (two signings of one move differ; both verify).
  static Entry sign(const KeyPair& key, const Domain& domain, const Action& action, uint64_t nonce,
                    uint32_t expires);
  static Entry buy(const KeyPair& key, const Domain& domain, uint32_t round, uint16_t keys,
                   uint64_t max_price, uint64_t nonce, uint32_t expires);
  static Entry cashout(const KeyPair& key, const Domain& domain, uint64_t amount, const Dest& dest,
                       uint64_t nonce, uint32_t expires);

  // True when `player` is a valid x-only key and `sig` verifies over the sighash for `domain`.
  bool verify(const Domain& domain) const;

  bool operator==(const Entry&) const = default;
};

// BIP340 tagged hash: SHA-256(SHA-256(tag) ‖ SHA-256(tag) ‖ message).
std::array<uint8_t, 32> tagged_hash(std::string_view tag, ByteView message);

// Whether `key` is a valid BIP340 x-only public key (an x coordinate on the curve).
bool is_valid_xonly(const XOnlyKey& key);

// The player key named by a game deposit address ("qrvl:" and 64 hex digits of a valid x-only
// key); nothing for any other text.
std::optional<XOnlyKey> deposit_player(std::string_view text);

}  // namespace quorvel_core::entry
