/*
 * Runs transactions through decoding, encoding, ids and sizes. Two fixed hex encodings cover the
 * legacy and the extended form. Small transactions built by hand pin down the weight arithmetic
 * and the form without inputs, and two broken encodings show what decoding refuses.
 */
#include "platform/bitcoin/transaction.hpp"

#include <gtest/gtest.h>

#include "platform/bitcoin/consensus.hpp"

namespace platform::bitcoin {
namespace {

// The coinbase transaction of the mainchain's first block.
const char* kGenesisCoinbaseHex =
    "01000000010000000000000000000000000000000000000000000000000000000000000000ffffffff4d04ffff001d"
    "0104455468652054696d65732030332f4a616e2f32303039204368616e63656c6c6f72206f6e206272696e6b206f66"
    "207365636f6e64206261696c6f757420666f722062616e6b73ffffffff0100f2052a01000000434104678afdb0fe55"
    "48271967f1a67130b7105cd6a828e03909a67962e0ea1f61deb649f6bc3f4cef38c4f35504e51ec112de5c384df7ba"
    "0b8d578a4c702b6bf11d5fac00000000";

// A published two-input transaction in the extended serialization: the first input spends a
// legacy output (script signature, no witness), the second a witness output.
const char* kSegwitTx =
    "01000000000102fff7f7881a8099afa6940d42d1e7f6362bec38171ea3edf433541db4e4ad969f000000004948304502"
    "21008b9d1dc26ba6a9cb62127b02742fa9d754cd3bebf337f7a55d114c8e5cdd30be022040529b194ba3f9281a99f2b1"
    "c0a19c0489bc22ede944ccf4ecbab4cc618ef3ed01eeffffffef51e1b804cc89d182d279655c3aa89e815b1b309fe287"
    "d9b2b55d57b90ec68a0100000000ffffffff02202cb206000000001976a9148280b37df378db99f66f85c95a783a76ac"
    "7a6d5988ac9093510d000000001976a9143bde42dbee7e4dbe6a21b2d50ce2f0167faa815988ac000247304402203609"
    "e17b84f6a7d30c80bfa610b5b4542f32a8a0d5447a12fb1366d7f01cc44a0220573a954c4518331561406f90300e8f33"
    "58f51928d43c212a8caed02de67eebee0121025476c2e83188368da1ff3e292e7acafcdb3566bb0ad253f62fc70f07ae"
    "ee635711000000";

TEST(Transaction, GenesisCoinbase) {
  Transaction tx = from_consensus_hex<Transaction>(kGenesisCoinbaseHex);
  EXPECT_EQ(tx.version, 1);
  ASSERT_EQ(tx.input.size(), 1u);
  EXPECT_TRUE(tx.input[0].previous_output.is_null());
  // The length byte 4d follows the outpoint's ffffffff in the hex.
  EXPECT_EQ(tx.input[0].script_sig.size(), 0x4du);
  ASSERT_EQ(tx.output.size(), 1u);
  // The bytes 00f2052a01000000, read little-endian, are 5,000,000,000.
  EXPECT_EQ(tx.output[0].value, 50 * kSatsPerCoin);
  EXPECT_EQ(tx.txid().to_string(), "4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b");
  // Without witness data the wtxid falls back to the txid's bytes.
  EXPECT_EQ(tx.wtxid().bytes(), tx.txid().bytes());
  EXPECT_FALSE(tx.uses_extended_serialization());
  EXPECT_EQ(to_consensus_hex(tx), kGenesisCoinbaseHex);
  EXPECT_EQ(tx.base_size(), 204u);
  // Total and base size are equal here, so the weight is 3 × 204 + 204 = 816.
  EXPECT_EQ(tx.weight(), 4 * 204u);
}

TEST(Transaction, ExtendedSerializationRoundTrips) {
  Transaction tx = from_consensus_hex<Transaction>(kSegwitTx);
  ASSERT_EQ(tx.input.size(), 2u);
  // An input without a witness still has its place among the stacks: the 00 before 0247 in the hex
  // is its item count.
  EXPECT_TRUE(tx.input[0].witness.empty());
  EXPECT_EQ(tx.input[0].script_sig.size(), 0x49u);
  // Stored as eeffffff, low byte first.
  EXPECT_EQ(tx.input[0].sequence, 0xffffffeeu);
  ASSERT_EQ(tx.input[1].witness.size(), 2u);
  EXPECT_EQ(tx.input[1].witness[0].size(), 0x47u);
  EXPECT_EQ(tx.input[1].witness[1].size(), 0x21u);
  ASSERT_EQ(tx.output.size(), 2u);
  // The bytes 202cb20600000000 are 0x06b22c20, which is 112340000.
  EXPECT_EQ(tx.output[0].value, 112340000u);
  EXPECT_TRUE(tx.output[0].script_pubkey.is_p2pkh());
  EXPECT_EQ(tx.lock_time, 0x11u);
  EXPECT_EQ(to_consensus_hex(tx), kSegwitTx);

  // The txid covers the legacy serialization only: dropping the witness keeps it.
  Transaction stripped = tx;
  // This was the only witness, so the copy now encodes in the legacy form; its total size can
  // therefore stand for the base size of `tx` below.
  stripped.input[1].witness.clear();
  EXPECT_EQ(stripped.txid(), tx.txid());
  EXPECT_NE(tx.wtxid().bytes(), tx.txid().bytes());
  // Two hex digits make one byte.
  EXPECT_EQ(tx.total_size(), std::string_view(kSegwitTx).size() / 2);
  EXPECT_EQ(tx.base_size(), stripped.total_size());
  EXPECT_EQ(tx.weight(), 3 * tx.base_size() + tx.total_size());
}

TEST(Transaction, SizesAndWeight) {
  // One input with a two-item witness and one 22-byte output script:
  // base = 4 + 1 + 41 + 1 + 31 + 4 = 82; total = 82 + 2 + (1 + 73 + 34) = 192.
  Transaction tx;
  // The 41 bytes are 36 for the outpoint, 1 for the length of the empty script and 4 for the
  // sequence. Each witness item takes one length byte: 1 + 72 and 1 + 33, after one byte for the
  // item count.
  tx.input.push_back(TxIn{OutPoint{}, Script(), 0xfffffffd, {codec::Bytes(72, 1), codec::Bytes(33, 2)}});
  // The 31 bytes are 8 for the value, 1 for the script length and 22 for the script.
  tx.output.push_back(TxOut{1000, Script(codec::Bytes(22, 0))});
  EXPECT_EQ(tx.base_size(), 82u);
  EXPECT_EQ(tx.total_size(), 192u);
  // 3 × 82 + 192.
  EXPECT_EQ(tx.weight(), 438u);
  // 438 / 4 is 109.5, rounded up: (438 + 3) / 4 = 110 in integer division.
  EXPECT_EQ(tx.vsize(), 110u);
  // The comparison includes the witness, so a round trip through the legacy form would fail.
  EXPECT_EQ(deserialize<Transaction>(serialize(tx)), tx);
}

TEST(Transaction, WithoutInputsUsesTheExtendedSerialization) {
  // Two OP_RETURN outputs of 19 and 43 bytes: base = 4 + 1 + 1 + 62 + 4 = 72.
  Transaction tx;
  // The script is 10 bytes: OP_RETURN, one length byte and 8 of data. With 8 for the value and 1
  // for the script length that makes 19; the next output is 8 + 1 + 34 = 43.
  tx.output.push_back(TxOut{0, Script::op_return(codec::Bytes(8, 0))});
  tx.output.push_back(TxOut{0, Script::op_return(codec::Bytes(32, 7))});
  EXPECT_TRUE(tx.uses_extended_serialization());
  EXPECT_EQ(tx.base_size(), 72u);
  // Marker and flag add two bytes; without inputs there are no witness stacks to add more.
  EXPECT_EQ(tx.total_size(), 74u);
  // 3 × 72 + 74 = 290: the two extra bytes count once, not four times.
  EXPECT_EQ(tx.weight(), 4 * 72u + 2);
  std::string hex = to_consensus_hex(tx);
  EXPECT_EQ(hex.substr(0, 16), "0200000000010002");  // version, marker, flag, 0 inputs, 2 outputs
  // Decodes although there is no witness data, because that rule applies only when there are
  // inputs.
  EXPECT_EQ(from_consensus_hex<Transaction>(hex), tx);
  // The txid is taken over the legacy form.
  codec::Bytes legacy;
  codec::VectorSink sink(legacy);
  codec::Writer w(sink);
  tx.encode_without_witness(w);
  EXPECT_EQ(legacy.size(), 72u);
  // Hashing the 74 bytes of `encode` would give another value, so this fails if `txid` ever covers
  // marker and flag.
  EXPECT_EQ(tx.txid().bytes(), sha256d(legacy));
}

TEST(Transaction, RefusesBadExtendedSerializations) {
  // The first is refused at its flag byte, before an input is read. The second would be written
  // back in the legacy form if it were accepted, so one transaction would have two encodings.
  const char* bad[] = {
      // flag 2
      "0200000000020100000000000000000000000000000000000000000000000000000000000000000000000000ffffffff"
      "0000000000",
      // flag 1 with one input and no witness data
      "0200000000010100000000000000000000000000000000000000000000000000000000000000000000000000ffffffff"
      "000000000000",
  };
  for (const char* hex : bad) EXPECT_THROW(from_consensus_hex<Transaction>(hex), codec::DecodeError) << hex;
}

}  // namespace
}  // namespace platform::bitcoin
