/*
 * Turns a signed player move into bytes and back, and signs and checks it. A move goes out through
 * sign, which fills in an entry, hashes it with sighash and stores the signature; encode and
 * script then wrap it for L1. On the way back from_script strips the script framing, decode checks
 * the header and reads the fields, and verify recomputes the sighash. The secp256k1 calls share
 * one lazily built context, whose creation also initialises libsodium. The byte layout is written
 * out in both encode and decode, so the two must change together.
 */
#include "quorvel-core/entry.hpp"

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "platform/bitcoin/sha256.hpp"
#include "platform/codec/hex_digit.hpp"
#include "platform/error/texts.hpp"

namespace quorvel_core::entry {

namespace {

constexpr platform::TextTable<DecodeError::Kind, 4> kDecodeTexts({
    {DecodeError::Kind::Length, "invalid entry payload length {}"},
    {DecodeError::Kind::Magic, "entry payload does not begin with \"QRVL\""},
    {DecodeError::Kind::Version, "unknown entry version {}"},
    {DecodeError::Kind::Kind, "unknown entry kind {}"},
});

constexpr std::array<uint8_t, 4> kMagic = {'Q', 'R', 'V', 'L'};
constexpr uint8_t kVersion = 0;
constexpr uint8_t kKindBuy = 1;
constexpr uint8_t kKindCashout = 2;
// A 6-byte header, then round, keys and max_price (4 + 2 + 8), then player, nonce, expires and sig
// (32 + 8 + 4 + 64) make 128. A cash-out carries 8 + 20 action bytes in place of 14, hence 142.
constexpr size_t kBuyLength = 128;
constexpr size_t kCashoutLength = 142;
constexpr uint8_t kOpReturn = 0x6a;
// Payloads of 128 and 142 bytes exceed the 75 that a direct push opcode can carry, so the length
// needs a byte of its own.
constexpr uint8_t kOpPushdata1 = 0x4c;
constexpr std::string_view kSighashTag = "Quorvel/entry";
constexpr std::string_view kDepositPrefix = "qrvl:";

// KeyPair keeps the library's record in a 96-byte array and copies it with memcpy both ways, so
// the sizes must agree.
static_assert(sizeof(secp256k1_keypair) == 96);

void ensure_sodium() {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  static const bool ready = sodium_init() >= 0;
  if (!ready) platform::fatal("libsodium should initialise");
}

// One context for the process, randomised once against side channels. The library allows
// concurrent use of a context through const pointers.
const secp256k1_context* context() {
  static const secp256k1_context* const ctx = [] {
    // Must come before randombytes_buf, which needs an initialised libsodium.
    ensure_sodium();
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    std::array<uint8_t, 32> seed;
    randombytes_buf(seed.data(), seed.size());
    const int ok = secp256k1_context_randomize(c, seed.data());
    sodium_memzero(seed.data(), seed.size());
    if (!ok) platform::fatal("secp256k1 context randomisation should succeed");
    return c;
  }();
  return ctx;
}

// Gives nothing when the bytes are not below the field prime or are the x of no curve point.
std::optional<secp256k1_xonly_pubkey> parse_xonly(const XOnlyKey& key) {
  secp256k1_xonly_pubkey parsed;
  if (!secp256k1_xonly_pubkey_parse(context(), &parsed, key.data())) return std::nullopt;
  return parsed;
}

}  // namespace

std::optional<KeyPair> KeyPair::from_secret(const std::array<uint8_t, 32>& secret) {
  secp256k1_keypair pair;
  if (!secp256k1_keypair_create(context(), &pair, secret.data())) return std::nullopt;
  secp256k1_xonly_pubkey xonly;
  // The null argument skips the parity of the public key, which an x-only key does not carry.
  if (!secp256k1_keypair_xonly_pub(context(), &xonly, nullptr, &pair))
    platform::fatal("a valid key pair should have an x-only key");
  KeyPair out;
  std::memcpy(out.pair_.data(), pair.data, sizeof(pair.data));
  // The local record contains the secret too, so it is wiped once the copy in `out` exists.
  sodium_memzero(&pair, sizeof(pair));
  secp256k1_xonly_pubkey_serialize(context(), out.xonly_.data(), &xonly);
  return out;
}

// Copies of a pair hold the secret separately, and each wipes its own array here. sodium_memzero
// is used because a plain memset before the end of a lifetime may be optimised away.
KeyPair::~KeyPair() { sodium_memzero(pair_.data(), pair_.size()); }

DecodeError::DecodeError(Kind kind, uint64_t value)
    : Error(kDecodeTexts.format(kind, {std::to_string(value)})), kind_(kind), value_(value) {}

DecodeError DecodeError::bad_length(uint64_t length) { return {Kind::Length, length}; }
DecodeError DecodeError::bad_magic() { return {Kind::Magic, 0}; }
DecodeError DecodeError::bad_version(uint8_t version) { return {Kind::Version, version}; }
DecodeError DecodeError::bad_kind(uint8_t kind) { return {Kind::Kind, kind}; }

// Integers are written little-endian at the width of their field type, so changing a field's type
// changes the payload.
Bytes Entry::encode() const {
  Bytes out;
  out.reserve(std::holds_alternative<Buy>(action) ? kBuyLength : kCashoutLength);
  platform::codec::VectorSink sink(out);
  platform::codec::Writer w(sink);
  w.bytes(kMagic);
  w.u8(kVersion);
  if (const auto* buy = std::get_if<Buy>(&action)) {
    w.u8(kKindBuy);
    w.le(buy->round);
    w.le(buy->keys);
    w.le(buy->max_price);
  } else {
    const auto& cashout = std::get<Cashout>(action);
    w.u8(kKindCashout);
    w.le(cashout.amount);
    w.bytes(cashout.dest);
  }
  w.bytes(player);
  w.le(nonce);
  w.le(expires);
  w.bytes(sig);
  return out;
}

// The order of the checks decides which error a payload with several faults reports: minimum
// length, magic, version, kind, then the exact length for that kind.
Entry Entry::decode(ByteView payload) {
  const size_t n = payload.size();
  // Six bytes are the least that let the magic, version and kind be read below without leaving the
  // payload.
  if (n <= 5) throw DecodeError::bad_length(n);
  if (!std::equal(kMagic.begin(), kMagic.end(), payload.begin())) throw DecodeError::bad_magic();
  if (payload[4] != kVersion) throw DecodeError::bad_version(payload[4]);
  const uint8_t kind = payload[5];
  if (kind == kKindBuy) {
    if (n != kBuyLength) throw DecodeError::bad_length(n);
  } else if (kind == kKindCashout) {
    if (n != kCashoutLength) throw DecodeError::bad_length(n);
  } else {
    throw DecodeError::bad_kind(kind);
  }

  // The exact length is known by now: 122 bytes remain for a buy and 136 for a cash-out, just what
  // the reads below consume.
  platform::codec::Reader r(payload.subspan(6));
  Entry e;
  if (kind == kKindBuy) {
    Buy buy;
    buy.round = r.le<uint32_t>();
    buy.keys = r.le<uint16_t>();
    buy.max_price = r.le<uint64_t>();
    e.action = buy;
  } else {
    Cashout cashout;
    cashout.amount = r.le<uint64_t>();
    cashout.dest = r.array<20>();
    e.action = cashout;
  }
  e.player = r.array<32>();
  e.nonce = r.le<uint64_t>();
  e.expires = r.le<uint32_t>();
  e.sig = r.array<64>();
  return e;
}

Bytes Entry::script() const {
  Bytes payload = encode();
  Bytes out;
  out.reserve(payload.size() + 3);
  out.push_back(kOpReturn);
  out.push_back(kOpPushdata1);
  // Both payload lengths fit in one byte: 128 is 0x80 and 142 is 0x8e.
  out.push_back(static_cast<uint8_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<Entry> Entry::from_script(ByteView script) {
  const size_t n = script.size();
  // Seven bytes are the three of framing plus the four of the magic, which keeps the comparison
  // below in bounds.
  if (n < 7 || script[0] != kOpReturn || script[1] != kOpPushdata1 ||
      static_cast<size_t>(script[2]) != n - 3)
    return std::nullopt;
  ByteView payload = script.subspan(3);
  if (!std::equal(kMagic.begin(), kMagic.end(), payload.begin())) return std::nullopt;
  // Past the magic the script claims to be an entry, so a fault now throws instead of giving
  // nothing.
  return decode(payload);
}

std::array<uint8_t, 32> tagged_hash(std::string_view tag, ByteView message) {
  const auto tag_hash =
      platform::bitcoin::sha256(ByteView(reinterpret_cast<const uint8_t*>(tag.data()), tag.size()));
  platform::bitcoin::Sha256 hasher;
  hasher.write(tag_hash);
  hasher.write(tag_hash);
  hasher.write(message);
  return hasher.finalize();
}

std::array<uint8_t, 32> Entry::sighash(const Domain& domain) const {
  const Bytes payload = encode();
  Bytes message;
  // 32 + 1 + 64 = 97 bytes for a buy, 111 for a cash-out.
  message.reserve(domain.anchor.size() + 1 + payload.size() - sig.size());
  message.insert(message.end(), domain.anchor.begin(), domain.anchor.end());
  message.push_back(domain.slot);
  // Cutting the tail works only while the signature is the last field of the payload.
  message.insert(message.end(), payload.begin(), payload.end() - sig.size());
  return tagged_hash(kSighashTag, message);
}

Entry Entry::sign(const KeyPair& key, const Domain& domain, const Action& action, uint64_t nonce,
                  uint32_t expires) {
  // The player key is part of the hashed payload, so it must be set before sighash runs; the empty
  // signature does not affect the hash.
  Entry e{.action = action, .player = key.xonly(), .nonce = nonce, .expires = expires, .sig = {}};
  const auto message = e.sighash(domain);
  secp256k1_keypair pair;
  std::memcpy(pair.data, key.pair_.data(), sizeof(pair.data));
  std::array<uint8_t, 32> aux;
  // libsodium is ready here, since a KeyPair originates in from_secret, which has already built
  // the context.
  randombytes_buf(aux.data(), aux.size());
  const int ok =
      secp256k1_schnorrsig_sign32(context(), e.sig.data(), message.data(), &pair, aux.data());
  sodium_memzero(&pair, sizeof(pair));
  if (!ok) platform::fatal("signing with a valid key pair should succeed");
  return e;
}

Entry Entry::buy(const KeyPair& key, const Domain& domain, uint32_t round, uint16_t keys,
                 uint64_t max_price, uint64_t nonce, uint32_t expires) {
  return sign(key, domain, Buy{.round = round, .keys = keys, .max_price = max_price}, nonce,
              expires);
}

Entry Entry::cashout(const KeyPair& key, const Domain& domain, uint64_t amount, const Dest& dest,
                     uint64_t nonce, uint32_t expires) {
  return sign(key, domain, Cashout{.amount = amount, .dest = dest}, nonce, expires);
}

// Checks only the key and the signature; nonce, expiry and the action's values are left to the
// caller.
bool Entry::verify(const Domain& domain) const {
  const auto key = parse_xonly(player);
  if (!key) return false;
  const auto message = sighash(domain);
  return secp256k1_schnorrsig_verify(context(), sig.data(), message.data(), message.size(),
                                     &*key) == 1;
}

bool is_valid_xonly(const XOnlyKey& key) { return parse_xonly(key).has_value(); }

std::optional<XOnlyKey> deposit_player(std::string_view text) {
  if (text.size() != kDepositPrefix.size() + 64 || !text.starts_with(kDepositPrefix))
    return std::nullopt;
  XOnlyKey key;
  for (size_t i = 0; i < key.size(); ++i) {
    const char hi = text[kDepositPrefix.size() + 2 * i];
    const char lo = text[kDepositPrefix.size() + 2 * i + 1];
    // The low digit gets no plus-sign exception, unlike the high one.
    const int lo_value = platform::codec::hex_digit_value(lo);
    if (lo_value < 0) return std::nullopt;
    // A piece is two hex digits, or a plus sign and one digit.
    const int hi_value = hi == '+' ? 0 : platform::codec::hex_digit_value(hi);
    if (hi_value < 0) return std::nullopt;
    // "79" gives 7 * 16 + 9 = 0x79, and "+b" gives 0 * 16 + 11 = 0x0b.
    key[i] = static_cast<uint8_t>(hi_value * 16 + lo_value);
  }
  // Well-formed hex may still name no key: 64 f digits exceed the field prime.
  if (!parse_xonly(key)) return std::nullopt;
  return key;
}

}  // namespace quorvel_core::entry
