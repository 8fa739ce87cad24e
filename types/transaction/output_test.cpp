/*
 * Checks the encodings, leaf hash, value and debug text of a whole output, and of an output paired
 * with its outpoint. The fixed output and outpoint below are shared by the tests, and the expected
 * bytes are spelled out field by field. The hash tests show which differences must change a leaf
 * (the kind of outpoint) and which must not (the network of a withdrawal address).
 */
#include "types/transaction/output.hpp"

#include <gtest/gtest.h>

#include "types/test_fixtures.hpp"
#include "platform/record/canonical.hpp"

namespace halvern_types::transaction::output {
namespace {

using namespace halvern_types::testing;

const address::Address kA = filled_address(0xAA);
// Copies kA, so it must stay below it: objects at namespace scope in one file are initialized in
// order of definition.
const Output kOutput{kA, Amount{5000}};
const outpoint::OutPoint kRegular = outpoint::Regular{hashes::Txid(filled32(0x77)), 1};

TEST(Output, Encodings) {
  // 20 address bytes, a one-byte tag and the eight-byte amount, 29 in all; storage below has a
  // four-byte index instead of the tag, which makes 32.
  EXPECT_EQ(hex(platform::record::canonical_bytes(kOutput)), repeat("aa", 20) +
                                                     "00"
                                                     "8813000000000000");
  EXPECT_EQ(hex(platform::record::to_bytes(kOutput)), repeat("aa", 20) +
                                              "00000000"
                                              "8813000000000000");
  EXPECT_EQ(platform::record::from_bytes<Output>(platform::record::to_bytes(kOutput)), kOutput);
  // 20 address + 1 tag + 8 value + 32 account bytes = 61.
  EXPECT_EQ(platform::record::canonical_size(Output{kA, content::GameDeposit{}}), 61u);

  const std::string json = R"({"address":")" + kA.as_base58() + R"(","content":{"Value":5000}})";
  EXPECT_EQ(platform::record::to_json(kOutput).dump(), json);
  EXPECT_EQ(platform::record::from_json<Output>(json), kOutput);
  // An array in field order is read as well, but it must hold both elements.
  EXPECT_EQ(platform::record::from_json<Output>(R"([")" + kA.as_base58() + R"(", {"Value": 5000}])"), kOutput);
  EXPECT_EQ(json_error<Output>(R"([")" + kA.as_base58() + R"("])"),
            "invalid length 1, expected struct Output with 2 elements");
  EXPECT_EQ(json_error<Output>("true"), "invalid type: boolean `true`, expected struct Output");
  EXPECT_EQ(json_error<Output>(R"({"content": {"Value": 1}})"), "missing field `address`");

  const Pointed<Output> pointed{kRegular, kOutput};
  EXPECT_EQ(platform::record::to_json(pointed).dump(), R"({"outpoint":{"Regular":{"txid":")" +
                                               repeat("77", 32) + R"(","vout":1}},"output":)" +
                                               json + "}");
  EXPECT_EQ(platform::record::from_json<Pointed<Output>>(platform::record::to_json(pointed).dump()), pointed);
}

TEST(Output, LeafHashCoversOutpointAndOutput) {
  // The outpoint takes 37 bytes (kind tag 00, 32 txid bytes, vout 1 as four little-endian bytes)
  // and the output 29, hence 66.
  const Bytes expected_message = unhex("00" + repeat("77", 32) + "01000000" + repeat("aa", 20) +
                                       "00"
                                       "8813000000000000");
  ASSERT_EQ(expected_message.size(), 66u);

  const Pointed<Output> pointed{kRegular, kOutput};
  const hashes::Hash leaf = leaf_hash(pointed);
  // Hashing the hand-built message directly ties the leaf to these exact bytes; the lines after it
  // check that the owning and the referring overloads agree.
  EXPECT_EQ(leaf, platform::blake3::hash(expected_message));
  EXPECT_EQ(leaf_hash(PointedOutputRef{kRegular, kOutput}), leaf);
  EXPECT_EQ(node_hash(pointed), NodeHash::some(leaf));
  EXPECT_EQ(node_hash(PointedOutputRef{kRegular, kOutput}), NodeHash::some(leaf));

  // Same 32 id bytes and same index as kRegular, so only the kind of outpoint can make the leaves
  // differ.
  const outpoint::OutPoint coinbase = outpoint::Coinbase{hashes::CoinbaseTxid(filled32(0x77)), 1};
  EXPECT_NE(leaf_hash(Pointed<Output>{coinbase, kOutput}), leaf);
}

TEST(Output, WithdrawalLeafIgnoresTheAddressNetwork) {
  const Output main{kA, content::Withdrawal{1, 2, segwit_address()}};
  const Output test{
      kA,
      content::Withdrawal{
          1, 2, platform::bitcoin::Address::parse("tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx")}};
  // Both addresses have the same output script, and the leaf covers the canonical encoding, where
  // the network does not appear.
  EXPECT_EQ(leaf_hash(Pointed<Output>{kRegular, main}), leaf_hash(Pointed<Output>{kRegular, test}));
  EXPECT_NE(platform::record::to_bytes(main), platform::record::to_bytes(test));
  // The value is already at its maximum, so adding the fee of 1 must saturate rather than wrap to
  // 0.
  EXPECT_EQ(get_value(Output{kA, content::Withdrawal{UINT64_MAX, 1, segwit_address()}}),
            UINT64_MAX);
}

TEST(Output, DebugText) {
  EXPECT_EQ(kOutput.debug_string(),
            "Output { address: " + kA.as_base58() + ", content: Value(5000 SAT) }");
}

}  // namespace
}  // namespace halvern_types::transaction::output
