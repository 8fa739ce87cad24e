/*
 * Pins the entry format down byte by byte and checks signing, deposit texts and the stored form of
 * a domain. Fixed sample entries with made-up signatures serve the layout, script and sighash
 * tests, while the signing tests build real key pairs and go through verify. Expected offsets,
 * lengths and error values are written as literals, so a change to the encoding shows up here even
 * if encode and decode still agree with each other.
 */
#include "quorvel-core/entry.hpp"
#include "platform/record/storage.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace quorvel_core::entry {
namespace {

// x coordinate of the secp256k1 generator: a valid x-only key with the secret 1.
constexpr std::string_view kGx = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

// Expects at least 64 hex digits and reads two per byte, so "79" becomes 0x79; std::stoi throws if
// a pair does not start with a number.
XOnlyKey key_from_hex(std::string_view hex) {
  XOnlyKey k{};
  for (size_t i = 0; i < k.size(); ++i)
    k[i] = static_cast<uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return k;
}

// An x value that lies in the field but on no curve point (5³ + 7 is no square mod p).
XOnlyKey not_on_curve() {
  XOnlyKey k{};
  k[31] = 5;
  return k;
}

// The leading 0x42 keeps the secret nonzero and below the curve order, which starts with ff, so
// the dereference holds for any `last`. Different values of `last` give different keys.
KeyPair test_key(uint8_t last) {
  std::array<uint8_t, 32> secret{};
  secret[0] = 0x42;
  secret[31] = last;
  return *KeyPair::from_secret(secret);
}

Domain test_domain() {
  Domain d;
  // Runs from 1 to 31 * 7 + 1 = 218, so the anchor bytes are all distinct and none wraps.
  for (size_t i = 0; i < d.anchor.size(); ++i) d.anchor[i] = static_cast<uint8_t>(i * 7 + 1);
  d.slot = 88;
  return d;
}

// The integer fields are built from distinct bytes, so a wrong byte order, width or field order
// changes the encoded result. The signature is a plain counting pattern and is not meant to
// verify.
Entry sample_buy() {
  Entry e;
  e.action = Buy{.round = 0x01020304, .keys = 0x0506, .max_price = 0x0708090a0b0c0d0e};
  e.player = key_from_hex(kGx);
  e.nonce = 0x1112131415161718;
  e.expires = 0x21222324;
  for (size_t i = 0; i < e.sig.size(); ++i) e.sig[i] = static_cast<uint8_t>(0x80 + i);
  return e;
}

// Shares player, nonce, expires and signature with the sample buy; only the action differs.
Entry sample_cashout() {
  Entry e = sample_buy();
  Cashout c{.amount = 0x3132333435363738, .dest = {}};
  for (size_t i = 0; i < c.dest.size(); ++i) c.dest[i] = static_cast<uint8_t>(0x40 + i);
  e.action = c;
  return e;
}

TEST(EntryPayload, BuyLayoutAndRoundTrip) {
  const Entry e = sample_buy();
  const Bytes p = e.encode();
  ASSERT_EQ(p.size(), 128u);
  // Six header bytes, then round (4), keys (2) and max_price (8), each with its lowest byte first:
  // 20 bytes in all.
  const Bytes head = {'Q',  'R',  'V',  'L',  0,    1,    0x04, 0x03, 0x02, 0x01,
                      0x06, 0x05, 0x0e, 0x0d, 0x0c, 0x0b, 0x0a, 0x09, 0x08, 0x07};
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 20), head);
  EXPECT_EQ(Bytes(p.begin() + 20, p.begin() + 52), Bytes(e.player.begin(), e.player.end()));
  // The player key fills bytes 20 to 51, so the nonce starts at 52 and expires at 60.
  EXPECT_EQ(p[52], 0x18);  // nonce, little-endian
  EXPECT_EQ(p[60], 0x24);  // expires, little-endian
  EXPECT_EQ(Bytes(p.end() - 64, p.end()), Bytes(e.sig.begin(), e.sig.end()));
  EXPECT_EQ(Entry::decode(p), e);
}

TEST(EntryPayload, CashoutLayoutAndRoundTrip) {
  const Entry e = sample_cashout();
  const Bytes p = e.encode();
  ASSERT_EQ(p.size(), 142u);
  EXPECT_EQ(p[5], 2);
  EXPECT_EQ(p[6], 0x38);   // amount, little-endian
  EXPECT_EQ(p[14], 0x40);  // dest
  // The last of the 20 dest bytes: 0x40 + 19 = 0x53, at offset 14 + 19.
  EXPECT_EQ(p[33], 0x53);
  EXPECT_EQ(Bytes(p.begin() + 34, p.begin() + 66), Bytes(e.player.begin(), e.player.end()));
  EXPECT_EQ(Entry::decode(p), e);
  EXPECT_EQ(Entry::decode(p).encode(), p);
}

// Decoding is purely structural: zero amounts and a player key off the curve survive the round
// trip. Such a key is turned down later, by verify.
TEST(EntryPayload, FieldValuesAreNotExamined) {
  Entry buy = sample_buy();
  buy.action = Buy{.round = 0, .keys = 0, .max_price = 0};
  buy.player = not_on_curve();
  EXPECT_EQ(Entry::decode(buy.encode()), buy);
  Entry cashout = sample_cashout();
  std::get<Cashout>(cashout.action).amount = 0;
  EXPECT_EQ(Entry::decode(cashout.encode()), cashout);
}

// Pads `head` with zero bytes up to `length`, so a case need spell out only the header.
Bytes payload(std::initializer_list<uint8_t> head, size_t length) {
  Bytes p(head);
  p.resize(length, 0);
  return p;
}

TEST(EntryPayload, DecodeErrorsInCheckOrder) {
  struct Case {
    const char* name;
    Bytes payload;
    DecodeError::Kind kind;
    uint64_t value;
  };
  // Several cases carry two faults to fix which is reported. Version 1 with kind 7 gives the
  // version error, and a six-byte payload of kind 0 gives the kind error although its length fits
  // no entry either.
  const Case cases[] = {
      {"empty", {}, DecodeError::Kind::Length, 0},
      {"five bytes", payload({'Q', 'R', 'V', 'L', 0}, 5), DecodeError::Kind::Length, 5},
      {"six-byte buy", payload({'Q', 'R', 'V', 'L', 0, 1}, 6), DecodeError::Kind::Length, 6},
      {"bad magic", payload({'Q', 'R', 'V', 'X', 0, 1}, 128), DecodeError::Kind::Magic, 0},
      {"version before kind", payload({'Q', 'R', 'V', 'L', 1, 7}, 128), DecodeError::Kind::Version,
       1},
      {"cash-out length for a buy", payload({'Q', 'R', 'V', 'L', 0, 1}, 142),
       DecodeError::Kind::Length, 142},
      {"buy length for a cash-out", payload({'Q', 'R', 'V', 'L', 0, 2}, 128),
       DecodeError::Kind::Length, 128},
      {"unknown kind", payload({'Q', 'R', 'V', 'L', 0, 3}, 128), DecodeError::Kind::Kind, 3},
      {"kind zero", payload({'Q', 'R', 'V', 'L', 0, 0}, 6), DecodeError::Kind::Kind, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Entry::decode(c.payload);
      ADD_FAILURE() << "decoded";
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.value(), c.value);
    }
  }
}

TEST(EntryScript, RoundTrip) {
  for (const Entry& e : {sample_buy(), sample_cashout()}) {
    const Bytes s = e.script();
    const Bytes p = e.encode();
    ASSERT_EQ(s.size(), p.size() + 3);
    EXPECT_EQ(s[0], 0x6a);
    EXPECT_EQ(s[1], 0x4c);
    EXPECT_EQ(s[2], p.size());
    EXPECT_EQ(Entry::from_script(s), e);
  }
}

TEST(EntryScript, RefusesOtherScripts) {
  // The script is valid to begin with, so each altered copy is refused for its one change.
  const Bytes good = sample_buy().script();
  auto with = [&](auto change) {
    Bytes s = good;
    change(s);
    return s;
  };
  // The too-short script has a length byte that agrees with its three payload bytes, so it is the
  // minimum size of seven that refuses it. Index 6 is the fourth magic byte, after three bytes of
  // framing.
  const Bytes refused[] = {
      with([](Bytes& s) { s[1] = 0x4d; }),     // another push opcode
      with([](Bytes& s) { s.push_back(0); }),  // a byte after the payload
      with([](Bytes& s) { s[0] = 0x6b; }),     // not OP_RETURN
      with([](Bytes& s) { s[2] = 127; }),      // length byte disagrees
      with([](Bytes& s) { s[6] = 'X'; }),      // not the magic
      Bytes{0x6a, 0x4c, 3, 'Q', 'R', 'V'},     // too short
      Bytes{},
  };
  for (size_t i = 0; i < std::size(refused); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Entry::from_script(refused[i]), std::nullopt);
  }
}

TEST(EntryScript, WellFormedScriptWithBadPayloadIsADecodeError) {
  Bytes s = sample_buy().script();
  // Dropping one byte and lowering the length byte from 128 to 127 keeps the framing consistent.
  // The script therefore passes as an entry script, and the fault surfaces in decode as a wrong
  // length for a buy.
  s.pop_back();
  s[2] = 127;
  try {
    Entry::from_script(s);
    ADD_FAILURE() << "decoded";
  } catch (const DecodeError& e) {
    EXPECT_EQ(e.kind(), DecodeError::Kind::Length);
    EXPECT_EQ(e.value(), 127u);
  }
}

TEST(TaggedHash, IsTheDoubleTagConstruction) {
  ASSERT_GE(sodium_init(), 0);
  const std::string tag = "Quorvel/entry";
  const Bytes message = {1, 2, 3};
  // The expected value is rebuilt with libsodium's SHA-256, separately from the hasher that
  // tagged_hash uses.
  std::array<uint8_t, 32> t;
  crypto_hash_sha256(t.data(), reinterpret_cast<const unsigned char*>(tag.data()), tag.size());
  Bytes preimage(t.begin(), t.end());
  preimage.insert(preimage.end(), t.begin(), t.end());
  preimage.insert(preimage.end(), message.begin(), message.end());
  std::array<uint8_t, 32> expected;
  crypto_hash_sha256(expected.data(), preimage.data(), preimage.size());
  EXPECT_EQ(tagged_hash(tag, message), expected);
  EXPECT_NE(tagged_hash("other", message), expected);
}

TEST(Sighash, CommitsToDomainAndEveryPayloadByteButTheSignature) {
  const Domain d = test_domain();
  for (const Entry& e : {sample_buy(), sample_cashout()}) {
    const auto base = e.sighash(d);
    // Altering the first and last signature bytes must leave the hash as it was, which shows that
    // the whole tail is cut off at the right place.
    Entry resigned = e;
    resigned.sig[0] ^= 1;
    resigned.sig[63] ^= 1;
    EXPECT_EQ(resigned.sighash(d), base);

    Domain other_slot = d;
    other_slot.slot = 89;
    EXPECT_NE(e.sighash(other_slot), base);
    Domain other_anchor = d;
    other_anchor.anchor[31] ^= 1;
    EXPECT_NE(e.sighash(other_anchor), base);

    const Bytes p = e.encode();
    // Starts after the header, because a flipped magic, version or kind byte would make decode
    // throw, and stops before the signature. A flipped player byte may leave no valid key, but
    // sighash does not parse it.
    for (size_t i = 6; i < p.size() - 64; ++i) {
      Bytes changed = p;
      changed[i] ^= 0x01;
      EXPECT_NE(Entry::decode(changed).sighash(d), base) << "byte " << i;
    }
  }
}

TEST(KeyPairTest, SecretsOutsideTheScalarRangeAreRefused) {
  EXPECT_EQ(KeyPair::from_secret({}), std::nullopt);
  // The group order n.
  const XOnlyKey n =
      key_from_hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  // The order itself is the smallest nonzero secret that must be refused.
  EXPECT_EQ(KeyPair::from_secret(n), std::nullopt);
  std::array<uint8_t, 32> one{};
  one[31] = 1;
  EXPECT_EQ(KeyPair::from_secret(one)->xonly(), key_from_hex(kGx));
}

TEST(Signing, SignedEntriesVerifyOnlyForTheirDomainAndContent) {
  const KeyPair key = test_key(1);
  const Domain d = test_domain();
  const Entry buy = Entry::buy(key, d, 3, 10, 1'000'000, 7, 99);
  EXPECT_EQ(buy.player, key.xonly());
  EXPECT_EQ(buy.action, (Action{Buy{.round = 3, .keys = 10, .max_price = 1'000'000}}));
  EXPECT_EQ(buy.nonce, 7u);
  EXPECT_EQ(buy.expires, 99u);
  EXPECT_TRUE(buy.verify(d));

  // The remaining 17 bytes are zero.
  const Dest dest{1, 2, 3};
  const Entry cashout = Entry::cashout(key, d, 0, dest, 8, 100);
  EXPECT_EQ(cashout.action, (Action{Cashout{.amount = 0, .dest = dest}}));
  EXPECT_TRUE(cashout.verify(d));
  // Survives the trip through an L1 script.
  EXPECT_TRUE(Entry::from_script(cashout.script())->verify(d));

  Domain other_slot = d;
  other_slot.slot = 89;
  EXPECT_FALSE(buy.verify(other_slot));

  // Each change starts again from the valid entry, so a failure to verify comes from that change
  // alone.
  Entry tampered = buy;
  tampered.nonce += 1;
  EXPECT_FALSE(tampered.verify(d));
  tampered = buy;
  tampered.sig[10] ^= 0x20;
  EXPECT_FALSE(tampered.verify(d));
  tampered = buy;
  // Another valid key gets as far as the signature check and fails there, whereas the key off the
  // curve below is refused when it is parsed.
  tampered.player = test_key(2).xonly();
  EXPECT_FALSE(tampered.verify(d));
  tampered = buy;
  tampered.player = not_on_curve();
  EXPECT_FALSE(tampered.verify(d));
}

TEST(Signing, UsesFreshRandomness) {
  const KeyPair key = test_key(3);
  const Domain d = test_domain();
  const Entry a = Entry::buy(key, d, 1, 1, 5, 1, 1);
  const Entry b = Entry::buy(key, d, 1, 1, 5, 1, 1);
  // The inputs are identical, so only the auxiliary randomness can make the signatures differ.
  EXPECT_NE(a.sig, b.sig);
  EXPECT_TRUE(a.verify(d));
  EXPECT_TRUE(b.verify(d));
}

TEST(DepositPlayer, ReadsGameDepositAddresses) {
  const XOnlyKey gx = key_from_hex(kGx);
  std::string upper(kGx);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  std::string plus(kGx);
  // Replaces "0b" by "+b", which must still read as 0x0b and so give the same key.
  plus.replace(28, 2, "+b");  // byte 14 is 0x0b
  std::string minus(kGx);
  // A minus sign gets no such allowance, even before the right digit.
  minus.replace(30, 2, "-7");  // byte 15 is 0x07

  struct Case {
    std::string text;
    std::optional<XOnlyKey> expected;
  };
  // The last two hex variants keep the full length of 69 characters, the accented letter being two
  // bytes, so they are refused for their digits and not for their size.
  const Case cases[] = {
      {"qrvl:" + std::string(kGx), gx},
      {"qrvl:" + upper, gx},
      {"qrvl:" + plus, gx},
      {"qrvl:" + minus, std::nullopt},
      {"qrvl:" + std::string(kGx.substr(0, 63)), std::nullopt},
      {"qrvl:" + std::string(kGx) + "0", std::nullopt},
      {"QRVL:" + std::string(kGx), std::nullopt},
      {"qrvl;" + std::string(kGx), std::nullopt},
      {"qrvl:" + std::string(63, '0') + "5", std::nullopt},  // not on the curve
      {"qrvl:" + std::string(64, 'f'), std::nullopt},        // not a field element
      {"qrvl:" + std::string(kGx.substr(0, 62)) + "9g", std::nullopt},
      {"qrvl:" + std::string(kGx.substr(0, 62)) + "\xc3\xa9", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(deposit_player(c.text), c.expected);
  }
}

TEST(DomainStorage, ThirtyThreeBytes) {
  const Domain d = test_domain();
  Bytes out;
  platform::codec::VectorSink sink(out);
  platform::codec::Writer w(sink);
  platform::record::write_storage(w, d);
  ASSERT_EQ(out.size(), 33u);
  EXPECT_EQ(out[32], 88);
  platform::codec::Reader r(out);
  EXPECT_EQ(platform::record::read_storage<Domain>(r), d);
  // 32 bytes hold the whole anchor but no slot, so the read must fail with the codec's
  // DecodeError, a different class from the entry one.
  platform::codec::Reader short_input(ByteView(out).first(32));
  EXPECT_THROW(platform::record::read_storage<Domain>(short_input), platform::codec::DecodeError);
}

}  // namespace
}  // namespace quorvel_core::entry
