/*
 * Checks exact bytes and text for the three outpoint variants in their encodings, and that
 * decoding gives the same outpoint back. Further tests show where outpoint order and key order
 * part, how lists and pairs of outpoints are hashed, and which malformed keys, JSON texts and
 * stored bytes are refused. The small builders below supply the values, with txids filled from one
 * repeated byte for Regular and Coinbase.
 */
#include "types/transaction/outpoint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "types/test_fixtures.hpp"
#include "platform/record/canonical.hpp"

namespace halvern_types::transaction::outpoint {
namespace {

using namespace halvern_types::testing;

// The deposit whose mainchain txid is shown as 63 zeros and "1", vout 0.
const std::string kMainTxidText = repeat("0", 63) + "1";
// The uneven txid makes byte order visible; a txid of one repeated byte would look the same
// reversed.
OutPoint deposit(uint32_t vout = 0) {
  return Deposit{{platform::bitcoin::Txid::parse(kMainTxidText), vout}};
}
OutPoint regular(uint8_t b, uint32_t vout) { return Regular{hashes::Txid(filled32(b)), vout}; }
OutPoint coinbase(uint8_t b, uint32_t vout) {
  return Coinbase{hashes::CoinbaseTxid(filled32(b)), vout};
}

TEST(OutPoint, KeysAndEncodings) {
  // Mainchain text shows the txid bytes in reverse, so the final "01" of the text is the first
  // byte in the key and in storage.
  const std::string main_txid_bytes = "01" + repeat("00", 31);
  struct Case {
    OutPoint outpoint;
    std::string key, storage, json, display;
  };
  // The key starts with a 1-byte tag and storage with a 4-byte little-endian index. The deposit's
  // stored txid also has an 8-byte length, 0x20, so it takes 4 + 8 + 32 + 4 = 48 bytes, against 40
  // for the other two variants.
  const Case cases[] = {
      {regular(0xAB, 1), "00" + repeat("ab", 32) + "01000000",
       "00000000" + repeat("ab", 32) + "01000000",
       R"({"Regular":{"txid":")" + repeat("ab", 32) + R"(","vout":1}})",
       "regular " + repeat("ab", 32) + " 1"},
      {coinbase(0xAB, 1), "01" + repeat("ab", 32) + "01000000",
       "01000000" + repeat("ab", 32) + "01000000",
       R"({"Coinbase":{"txid":")" + repeat("ab", 32) + R"(","vout":1}})",
       "coinbase " + repeat("ab", 32) + " 1"},
      {deposit(), "02" + main_txid_bytes + "00000000",
       "02000000"
       "2000000000000000" +
           main_txid_bytes + "00000000",
       R"({"Deposit":")" + kMainTxidText + R"(:0"})", "deposit " + kMainTxidText + " 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(OutPointKey(c.outpoint).bytes()), c.key);
    // The key constructor and the general canonical encoder must agree, since keys stand in for
    // the canonical bytes in stores and sorting.
    EXPECT_EQ(hex(platform::record::canonical_bytes(c.outpoint)), c.key);
    EXPECT_EQ(OutPointKey(c.outpoint).to_outpoint(), c.outpoint);
    EXPECT_EQ(hex(platform::record::to_bytes(c.outpoint)), c.storage);
    EXPECT_EQ(platform::record::from_bytes<OutPoint>(platform::record::to_bytes(c.outpoint)), c.outpoint);
    EXPECT_EQ(platform::record::to_json(c.outpoint).dump(), c.json);
    EXPECT_EQ(platform::record::from_json<OutPoint>(c.json), c.outpoint);
    EXPECT_EQ(c.outpoint.to_string(), c.display);
  }
}

TEST(OutPoint, OutpointOrderDiffersFromKeyOrder) {
  // Numeric vout order for outpoints, little-endian byte order for keys.
  EXPECT_LT(regular(1, 1), regular(1, 256));
  // 256 is stored as 00 01 00 00 and 1 as 01 00 00 00, so the key for 256 sorts first although the
  // number is larger.
  EXPECT_LT(OutPointKey(regular(1, 256)), OutPointKey(regular(1, 1)));
  // The larger vout is inserted first, so finding 1 at the front shows that the comparison decides
  // the order.
  std::map<OutPoint, int> by_outpoint{{regular(1, 256), 0}, {regular(1, 1), 0}};
  EXPECT_EQ(by_outpoint.begin()->first, regular(1, 1));

  // Variant first, whatever the txids.
  const std::vector<OutPoint> ordered = {regular(0xFF, 9), coinbase(0x00, 0), coinbase(0x01, 0),
                                         deposit()};
  // The Regular entry has the highest txid fill and vout yet comes first, and the two coinbases
  // are then ordered by txid.
  EXPECT_TRUE(std::is_sorted(ordered.begin(), ordered.end()));
  std::vector<OutPointKey> keys;
  for (const OutPoint& o : ordered) keys.emplace_back(o);
  // Keys agree with outpoints here because the tag is their first byte and the vouts do not decide
  // any of these comparisons.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(OutPoint, KeyDecoding) {
  const OutPointKey key(coinbase(7, 3));
  const Bytes good(key.bytes().begin(), key.bytes().end());
  EXPECT_EQ(OutPointKey::decode(good).to_outpoint(), coinbase(7, 3));
  // Returns a marker text when decoding succeeds, so a refusal that fails to happen shows up as a
  // mismatch below.
  auto error = [](const Bytes& bytes) -> std::string {
    try {
      OutPointKey::decode(bytes);
    } catch (const platform::codec::DecodeError& e) {
      return e.what();
    }
    return "no error";
  };
  Bytes bad_tag = good;
  // 3 is the first value past the known tags. The length stays at 37, so the input gets past the
  // length check and reaches the tag check.
  bad_tag[0] = 3;
  EXPECT_EQ(error(Bytes(good.begin(), good.end() - 1)), "OutPointKey must be exactly 37 bytes");
  Bytes longer = good;
  longer.push_back(0);
  EXPECT_EQ(error(longer), "OutPointKey must be exactly 37 bytes");
  EXPECT_EQ(error(bad_tag), "Unexpected variant tag: 3");
}

TEST(OutPoint, HashesOfListsAndPairs) {
  // A list starts with its u32 count, so an empty one hashes four zero bytes, not empty input.
  EXPECT_EQ(hashes::hash(std::vector<OutPoint>{}), platform::blake3::hash(Bytes{0, 0, 0, 0}));
  Bytes one = {1, 0, 0, 0};
  const Bytes key = platform::record::canonical_bytes(deposit());
  one.insert(one.end(), key.begin(), key.end());
  // 4 count bytes plus one 37-byte outpoint.
  EXPECT_EQ(one.size(), 41u);
  EXPECT_EQ(hashes::hash(std::vector<OutPoint>{deposit()}), platform::blake3::hash(one));
  Bytes pair = key;
  pair.insert(pair.end(), 32, 0xCD);
  // A pair has no count or separator: the 37 outpoint bytes run straight into the 32 hash bytes,
  // as in a leaf of the inputs tree.
  EXPECT_EQ(hashes::hash(std::pair(deposit(), filled32(0xCD))), platform::blake3::hash(pair));
}

TEST(OutPoint, JsonRefusals) {
  const std::string txid = repeat("ab", 32);
  struct Case {
    std::string text, error;
  };
  // Variant names are case-sensitive, and exactly one variant may be present. 4294967296 is 2^32,
  // one more than a u32 holds. In deposit text the vout must be plain decimal, without a leading
  // zero or a sign.
  const Case cases[] = {
      {R"({"regular": {"txid": ")" + txid + R"(", "vout": 1}})",
       "unknown variant `regular`, expected one of `Regular`, `Coinbase`, `Deposit`"},
      {R"("Regular")", "invalid type: unit variant, expected struct variant"},
      {R"(5)", "expected value"},
      {R"([1])", "expected value"},
      {R"({"Regular": {"txid": ")" + txid + R"(", "vout": 1}, "Coinbase": {}})", "expected value"},
      {R"({"Regular": [")" + txid + R"("]})",
       "invalid length 1, expected struct variant OutPoint::Regular with 2 elements"},
      {R"({"Coinbase": {"txid": ")" + txid + R"("}})", "missing field `vout`"},
      {R"({"Regular": {"txid": ")" + txid + R"(", "vout": 4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"Deposit": ")" + kMainTxidText + R"(:01"})", "invalid outpoint vout"},
      {R"({"Deposit": ")" + kMainTxidText + R"(:+1"})", "invalid outpoint vout"},
      {R"({"Deposit": ")" + kMainTxidText + R"("})", "outpoint text without ':'"},
      {R"({"Deposit": ":0"})", "invalid outpoint txid: failed to parse hex"},
      {R"({"Deposit": {"txid": ")" + txid + R"("}})",
       "invalid type: map, expected a mainchain outpoint"},
  };
  // The cases share this one line, so the input text is added to the failure message to tell them
  // apart.
  for (const Case& c : cases) EXPECT_EQ(json_error<OutPoint>(c.text), c.error) << c.text;

  // Members in either order, unknown members skipped; "0" is a valid vout.
  EXPECT_EQ(
      platform::record::from_json<OutPoint>(R"({"Regular": {"x": 1, "vout": 1, "txid": ")" + txid + R"("}})"),
      regular(0xAB, 1));
  EXPECT_EQ(platform::record::from_json<OutPoint>(R"({"Deposit": ")" + kMainTxidText + R"(:0"})"), deposit());
}

TEST(OutPoint, NoJsonKeyForm) {
  // An empty map has no key to write, so it still serializes; the refusal below needs an entry.
  EXPECT_EQ(platform::record::to_json(std::map<OutPoint, int>{}).dump(), "{}");
  try {
    platform::record::to_json(std::map<OutPoint, int>{{deposit(), 1}});
    // Reached only if no exception was thrown; without it, a conversion that wrongly succeeded
    // would let the test pass.
    FAIL();
  } catch (const platform::codec::EncodeError& e) {
    EXPECT_STREQ(e.what(), "key must be a string");
  }
}

TEST(OutPoint, StorageRefusals) {
  // A bare index is enough input, because 3 is one past the last variant and is refused before any
  // fields are needed.
  EXPECT_EQ(storage_error<OutPoint>(platform::record::to_bytes(uint32_t{3})),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  Bytes short_txid = platform::record::to_bytes(deposit());
  // Bytes 0 to 3 are the variant index, so byte 4 is the low byte of the txid length, lowered here
  // from 32 to 31.
  short_txid[4] = 31;
  EXPECT_EQ(storage_error<OutPoint>(short_txid), "invalid length 31, expected 32 bytes");
}

TEST(OutPoint, DebugText) {
  EXPECT_EQ(regular(0xAB, 1).debug_string(), "Regular { txid: " + repeat("ab", 32) + ", vout: 1 }");
  // Uses vout 2, not the builder's default 0, so that a dropped vout would be noticed.
  EXPECT_EQ(deposit(2).debug_string(), "Deposit(" + kMainTxidText + ":2)");
}

}  // namespace
}  // namespace halvern_types::transaction::outpoint
