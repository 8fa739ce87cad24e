/*
 * Checks bundle creation, weight limits, both encodings, the fill order of aggregated withdrawals
 * and the drivechain script. The small helpers build outpoints, outputs and an independent copy of
 * the commitment input, so the expected hash comes from hand-laid bytes and not from the code
 * under test. Storage and JSON cases first trim the generated outputs, which keeps their expected
 * text free of hashes. The weight cases sit on the exact edges where a count grows or a limit is
 * crossed.
 */
#include "types/withdrawal_bundle.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/bitcoin/sha256.hpp"
#include "types/error/withdrawal_bundle.hpp"
#include "types/test_fixtures.hpp"

namespace halvern_types {
namespace {

using namespace testing;
using platform::bitcoin::Script;
using platform::bitcoin::TxOut;
using transaction::outpoint::OutPoint;
using transaction::outpoint::Regular;
using transaction::output::Output;

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The commitment, built from the bytes it is defined over: the count, each outpoint's 37
// canonical bytes, then the regular outpoint with the zero txid and the height.
hashes::Hash expected_commitment(const std::vector<Bytes>& keys, uint32_t height) {
  // The count includes the closing height entry. With no keys and height 0x010203 the input is
  // 01000000, then 33 zero bytes, then 03020100: 41 bytes in all.
  Bytes bytes = le32(static_cast<uint32_t>(keys.size() + 1));
  for (const Bytes& k : keys) bytes.insert(bytes.end(), k.begin(), k.end());
  bytes.push_back(0);
  bytes.insert(bytes.end(), 32, 0);
  Bytes h = le32(height);
  bytes.insert(bytes.end(), h.begin(), h.end());
  return platform::blake3::hash(bytes);
}

OutPoint regular(uint8_t fill, uint32_t vout) { return Regular{hashes::Txid(filled32(fill)), vout}; }
Output value_output(uint8_t fill, uint64_t sats) { return Output{filled_address(fill), sats}; }

TEST(WithdrawalBundle, EmptyBundleShapeCommitmentAndM6id) {
  // Three different height bytes make a wrong byte order in the commitment visible.
  WithdrawalBundle bundle = WithdrawalBundle::create(0x010203, 1, {}, {});
  const auto& tx = bundle.tx;
  EXPECT_EQ(tx.version, 2);
  EXPECT_EQ(tx.lock_time, 0u);
  EXPECT_TRUE(tx.input.empty());
  ASSERT_EQ(tx.output.size(), 2u);
  EXPECT_EQ(tx.output[0].value, 0u);
  EXPECT_EQ(hex(tx.output[0].script_pubkey.bytes()), "6a080000000000000001");
  const hashes::Hash commitment = expected_commitment({}, 0x010203);
  EXPECT_EQ(hex(tx.output[1].script_pubkey.bytes()), "6a20" + hex(commitment));
  // The base size is 72 bytes, counted four times; the closing 2 is the marker and flag, which
  // count once each. The total is 290.
  EXPECT_EQ(tx.weight(), 4 * (4 + 1 + 1 + 19 + 43 + 4) + 2);

  // The M6id is the double SHA-256 of the legacy serialization, without marker and flag.
  Bytes legacy = {2, 0, 0, 0, 0, 2};
  // Nineteen bytes: an 8-byte value of zero, the script length 10, then the OP_RETURN script that
  // pushes the 8 fee bytes.
  Bytes fee_out = {0, 0, 0, 0, 0, 0, 0, 0, 10, 0x6a, 8, 0, 0, 0, 0, 0, 0, 0, 1};
  legacy.insert(legacy.end(), fee_out.begin(), fee_out.end());
  // Forty-three bytes once the hash is appended: the value, the script length 34, OP_RETURN, a
  // push of 32 and the commitment.
  Bytes commit_out = {0, 0, 0, 0, 0, 0, 0, 0, 34, 0x6a, 32};
  commit_out.insert(commit_out.end(), commitment.begin(), commitment.end());
  legacy.insert(legacy.end(), commit_out.begin(), commit_out.end());
  legacy.insert(legacy.end(), 4, 0);
  EXPECT_EQ(bundle.compute_m6id().bytes, platform::bitcoin::sha256d(legacy));

  // Only the height differs, so the commitment output alone has to change the id.
  WithdrawalBundle other_height = WithdrawalBundle::create(0x010204, 1, {}, {});
  EXPECT_NE(other_height.tx.output[1], tx.output[1]);
  EXPECT_NE(other_height.compute_m6id(), bundle.compute_m6id());
}

TEST(WithdrawalBundle, CommitsToOutpointsInMapOrderAndKeepsPayoutOrder) {
  SpendUtxos utxos;
  // Inserted against the map order, and with the larger index on the smaller txid, so the test
  // also shows that the txid is compared before the index.
  utxos[regular(2, 1)] = value_output(1, 5);
  utxos[regular(1, 7)] = value_output(1, 6);
  const std::vector<TxOut> payouts = {TxOut{500, Script(Bytes{0x51})}, TxOut{400, Script(Bytes{0x52})}};
  WithdrawalBundle bundle = WithdrawalBundle::create(9, 0x0102030405060708, utxos, payouts);

  // Lays out an outpoint as a zero byte, 32 txid bytes and a 4-byte little-endian index, 37 bytes
  // in all.
  auto key = [](uint8_t fill, uint32_t vout) {
    Bytes k = {0};
    k.insert(k.end(), 32, fill);
    Bytes v = le32(vout);
    k.insert(k.end(), v.begin(), v.end());
    return k;
  };
  EXPECT_EQ(hex(bundle.tx.output[1].script_pubkey.bytes()),
            "6a20" + hex(expected_commitment({key(1, 7), key(2, 1)}, 9)));
  // Eight distinct fee bytes show the big-endian order in full.
  EXPECT_EQ(hex(bundle.tx.output[0].script_pubkey.bytes()), "6a080102030405060708");
  EXPECT_EQ(std::vector<TxOut>(bundle.tx.output.begin() + 2, bundle.tx.output.end()), payouts);
  EXPECT_EQ(bundle.spend_utxos, utxos);
}

TEST(WithdrawalBundle, WeightLimit) {
  // One payout whose script has `len` bytes (len >= 65536: a 5-byte length): the base size is
  // 4 + 1 + 1 + 62 + (8 + 5 + len) + 4 = 85 + len, the weight 4 × base + 2.
  auto with_script = [](size_t len) {
    return WithdrawalBundle::create(0, 0, {}, {TxOut{1, Script(Bytes(len, 0))}});
  };
  // The script has 99914 bytes, so the base is 99999 and the weight 4 × 99999 + 2 = 399998. One
  // more byte adds 4 units and gives 400002, so no script of this form lands on 400000 itself.
  EXPECT_EQ(with_script(99999 - 85).tx.weight(), 399998u);
  try {
    with_script(100000 - 85);
    // Reached only when creation does not throw, so a missing refusal cannot pass unnoticed.
    FAIL() << "no error";
  } catch (const error::withdrawal_bundle::Error& e) {
    EXPECT_EQ(e.inner().kind(), error::withdrawal_bundle::Inner::Kind::BundleTooHeavy);
    EXPECT_EQ(e.inner().weight(), 400002u);
    EXPECT_EQ(e.inner().max_weight(), 400000u);
    EXPECT_EQ(platform::render_chain(e),
              "Withdrawal bundle error: bundle too heavy: weight `400002` > max weight `400000`");
    EXPECT_EQ(e.debug(), "Error(BundleTooHeavy { weight: 400002, max_weight: 400000 })");
  }
}

TEST(WithdrawalBundle, PredictWeight) {
  // With nothing paid out the base is 113 bytes, hence 452. A 3-byte output count makes it 115 and
  // 460, and a 5-byte count 117 and 468. The count grows at 253 and 65536 outputs, which is 251
  // and 65534 payouts after the two leading outputs.
  const std::vector<std::tuple<uint32_t, uint32_t, std::optional<uint64_t>>> cases = {
      {0, 0, 452},
      {250, 0, 452},          // 252 outputs: a 1-byte count
      {251, 0, 460},          // 253 outputs: a 3-byte count
      {65533, 0, 460},
      {65534, 0, 4 * (112 + 5)},
      {0, 99887, 400000},     // base exactly 100000
      {0, 99888, std::nullopt},
      {4294967293u, 0, 4 * (112 + 5)},
      {4294967294u, 0, std::nullopt},  // n + 2 overflows
      {0, 4294967233u, std::nullopt},  // the sums overflow
      {0, 4294967234u, std::nullopt},  // s + 62 overflows
  };
  for (const auto& [n, s, expected] : cases)
    EXPECT_EQ(WithdrawalBundle::predict_weight(n, s), expected) << n << " " << s;
  EXPECT_EQ(WithdrawalBundle::tx_base_size(1, 41, 2, 62), 113u);
  // The input size alone fills 32 bits, so adding it to the version and count bytes already
  // overflows.
  EXPECT_EQ(WithdrawalBundle::tx_base_size(0, 0xffffffff, 0, 0), std::nullopt);

  // What the forecast accepts, `create` accepts: the largest forecast bundle is 41 bytes short.
  const uint32_t len = 99887 - 8 - 5;  // one payout of 99887 bytes: forecast 400000
  ASSERT_EQ(WithdrawalBundle::predict_weight(1, 8 + 5 + len), 400000u);
  ASSERT_EQ(WithdrawalBundle::predict_weight(1, 8 + 5 + len + 1), std::nullopt);
  // The base here is 85 + 99874 = 99959, so the weight is 399838: 164 less than the forecast for
  // the absent input, plus 2 for the marker and flag.
  EXPECT_NO_THROW(WithdrawalBundle::create(0, 0, {}, {TxOut{1, Script(Bytes(len, 0))}}));
}

TEST(WithdrawalBundle, StorageLayout) {
  WithdrawalBundle bundle = WithdrawalBundle::create(0, 0, {}, {});
  // Dropping the commitment output leaves only the fee output, so the expected bytes can be
  // written out without a hash.
  bundle.tx.output.resize(1);
  Bytes bytes = platform::record::to_bytes(bundle);
  EXPECT_EQ(hex(bytes), "0000000000000000"          // no spent outputs
                        "02000000" "00000000"        // version, lock time
                        "0000000000000000"           // no inputs
                        "0100000000000000"           // one output
                        "0000000000000000"           // value
                        "0a00000000000000" "6a080000000000000000");
  EXPECT_EQ(platform::record::from_bytes<WithdrawalBundle>(bytes), bundle);

  // Inputs with witness data survive a round trip through both forms.
  platform::bitcoin::TxIn in;
  in.previous_output = {platform::bitcoin::Txid(filled32(3)), 4};
  in.script_sig = Script(Bytes{1, 2});
  in.sequence = 7;
  // The second witness item is empty and has to survive as an item of its own.
  in.witness = {{9}, {}};
  bundle.tx.input = {in};
  bundle.spend_utxos[regular(1, 1)] = value_output(2, 3);
  EXPECT_EQ(platform::record::from_bytes<WithdrawalBundle>(platform::record::to_bytes(bundle)), bundle);
  EXPECT_EQ(platform::record::from_json<WithdrawalBundle>(platform::record::to_json(bundle).dump()), bundle);

  Bytes truncated = platform::record::to_bytes(bundle);
  // Each prefix lacks at least one byte. Steps of 7 drift across the 8-byte counts, so the cuts
  // fall at varying places inside fields.
  for (size_t cut = 0; cut < truncated.size(); cut += 7)
    EXPECT_EQ(storage_error<WithdrawalBundle>(Bytes(truncated.begin(), truncated.begin() + cut)),
              "io error: unexpected end of file")
        << cut;
}

TEST(WithdrawalBundle, Json) {
  SpendUtxos utxos;
  // Inserted with the larger txid first; the expected text lists the smaller one first.
  utxos[regular(2, 0)] = value_output(1, 5);
  utxos[regular(1, 0)] = value_output(1, 6);
  WithdrawalBundle bundle =
      WithdrawalBundle::create(0, 0, utxos, {TxOut{7, Script(Bytes{0xab})}});
  // Removes the fee and commitment outputs, leaving the payout as the only output in the text.
  bundle.tx.output.erase(bundle.tx.output.begin(), bundle.tx.output.begin() + 2);
  const std::string a = filled_address(1).as_base58();
  // A txid of one repeated byte reads the same in either byte order, so this text does not depend
  // on it.
  auto pair = [&](uint8_t fill, uint64_t sats) {
    return R"([{"Regular":{"txid":")" + repeat(hex(Bytes{fill}), 32) +
           R"(","vout":0}},{"address":")" + a + R"(","content":{"Value":)" +
           std::to_string(sats) + "}}]";
  };
  const std::string tx =
      R"({"version":2,"lock_time":0,"input":[],"output":[{"value":7,"script_pubkey":"ab"}]})";
  const std::string text = R"({"spend_utxos":[)" + pair(1, 6) + "," + pair(2, 5) + R"(],"tx":)" + tx + "}";
  EXPECT_EQ(platform::record::to_json(bundle).dump(), text);

  // Pairs in any order; a repeated outpoint keeps its last pair; the array form.
  EXPECT_EQ(platform::record::from_json<WithdrawalBundle>(
                R"({"tx":)" + tx + R"(,"spend_utxos":[)" + pair(2, 9) + "," + pair(2, 5) + "," +
                pair(1, 6) + "]}"),
            bundle);
  // The array form is positional: the pairs come first, then the transaction.
  EXPECT_EQ(platform::record::from_json<WithdrawalBundle>("[[" + pair(1, 6) + "," + pair(2, 5) + "]," + tx + "]"),
            bundle);

  // Both fields are required and may appear once. An array that is too short is reported by its
  // length, one that is too long as trailing characters.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"({"spend_utxos":[]})", "missing field `tx`"},
      {R"({"spend_utxos":[],"spend_utxos":[],"tx":)" + tx + "}", "duplicate field `spend_utxos`"},
      {"[[]]", "invalid length 1, expected struct WithdrawalBundle with 2 elements"},
      {"[[]," + tx + ",1]", "trailing characters"},
      {"1", "invalid type: integer `1`, expected struct WithdrawalBundle"},
      {R"({"spend_utxos":[],"tx":{"version":2,"lock_time":0,"input":[],"output":[{"value":7,"script_pubkey":"a"}]}})",
       "odd number of hex digits"},
  };
  for (const auto& [input, message] : refusals)
    EXPECT_EQ(json_error<WithdrawalBundle>(input), message) << input;
}

TEST(AggregatedWithdrawal, FillOrder) {
  using platform::bitcoin::Address;
  auto aggregate = [](const char* address, uint64_t value, uint64_t fee) {
    // The outpoint map stays empty because it takes no part in the ordering.
    return AggregatedWithdrawal{Address::parse(address), {}, value, fee};
  };
  // Two P2PKH addresses (hashes 00.. and ff..) and a segwit one, which sorts after both.
  const char* low = "1111111111111111111114oLvT2";
  const char* high = "1QLbz7JHiBTspS962RLKV8GndWFwi5j6Qr";
  const char* segwit = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";
  std::vector<AggregatedWithdrawal> v;
  v.push_back(aggregate(low, 10, 1));
  v.push_back(aggregate(high, 10, 1));
  v.push_back(aggregate(segwit, 10, 1));
  v.push_back(aggregate(low, 1000, 0));
  v.push_back(aggregate(low, 11, 1));
  v.push_back(aggregate(low, 1, 2));
  // Sorting with > puts the highest fee first, the order in which bundles are filled.
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a > b; });
  std::vector<std::pair<uint64_t, std::string>> order;
  // Packs fee and value into one number, which is unambiguous because the values stay below 10000:
  // fee 1 and value 11 give 10011. The three entries at 10010 are settled by address alone, and
  // the value of 1000 comes last because its fee is 0.
  for (const auto& a : v) order.emplace_back(a.main_fee * 10000 + a.value, a.main_address.to_string());
  EXPECT_EQ(order, (std::vector<std::pair<uint64_t, std::string>>{
                       {20001, low}, {10011, low}, {10010, segwit}, {10010, high}, {10010, low},
                       {1000, low}}));
  // The type defines only the three-way comparison, so equality is read from its result.
  EXPECT_TRUE(std::is_eq(aggregate(low, 5, 5) <=> aggregate(low, 5, 5)));
}

TEST(OpDrivechainScript, Bytes) {
  EXPECT_EQ(hex(op_drivechain_script().bytes()), "6a015851");
  // Equal addresses show that both calls return the same shared object.
  EXPECT_EQ(&op_drivechain_script(), &op_drivechain_script());
}

}  // namespace
}  // namespace halvern_types
