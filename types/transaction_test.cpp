/*
 * Pins the byte layouts, JSON forms, fee rules and helper lists of transactions and the records
 * around them. Canonical bytes feed the txid and leave out the proof, while storage bytes and JSON
 * keep it, so the tests treat these encodings separately. Most expected values are assembled from
 * literal counts and the encodings of nested records, so a change in member order or count width
 * shows up here. Error texts are compared in full, which makes their wording part of what is
 * checked.
 */
#include "types/transaction.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "types/error.hpp"
#include "types/test_fixtures.hpp"
#include "platform/record/canonical.hpp"

namespace halvern_types::transaction {
namespace {

using namespace halvern_types::testing;

constexpr Amount kMax = std::numeric_limits<Amount>::max();

// Shared by the tests as a spent outpoint; its own encoding is obtained from the library, not
// spelled out.
const outpoint::OutPoint kOutpoint = outpoint::Regular{hashes::Txid(filled32(0x11)), 2};

Output value_output(Amount value) { return Output{filled_address(0xAA), value}; }
Output withdrawal_output(Amount value, Amount fee) {
  return Output{filled_address(0xAA), output::content::Withdrawal{value, fee, segwit_address()}};
}

// The smallest transaction with something on both sides. Its proof stays default, so tests that
// need one set it themselves.
Transaction one_in_one_out() {
  Transaction tx;
  tx.inputs = {{kOutpoint, filled32(0x22)}};
  tx.outputs = {value_output(5)};
  return tx;
}

TEST(Transaction, CanonicalEncodingLeavesOutTheProof) {
  // Two empty lists are two 32-bit zero counts, and nothing is written for the proof.
  EXPECT_EQ(Transaction().canonical_bytes(), Bytes(8, 0));
  const Transaction tx = one_in_one_out();
  // 8 bytes are the two counts, 69 the input (a 37-byte outpoint and a 32-byte hash) and 20 + 9
  // the output.
  EXPECT_EQ(platform::record::canonical_size(tx), 8u + 69 + 20 + 9);
  EXPECT_EQ(hex(tx.canonical_bytes()), "01000000" + hex(platform::record::canonical_bytes(kOutpoint)) +
                                           repeat("22", 32) + "01000000" +
                                           hex(platform::record::canonical_bytes(tx.outputs[0])));

  // Replacing the proof must not change a transaction's identity: canonical bytes, txid and Merkle
  // root stay equal, and only the storage bytes differ.
  Transaction refreshed = tx;
  refreshed.proof = Proof{{7}, {NodeHash::some(filled32(0x33))}};
  EXPECT_EQ(refreshed.canonical_bytes(), tx.canonical_bytes());
  EXPECT_EQ(refreshed.txid(), tx.txid());
  EXPECT_EQ(refreshed.compute_merkle_root(), tx.compute_merkle_root());
  EXPECT_NE(platform::record::to_bytes(refreshed), platform::record::to_bytes(tx));
  EXPECT_EQ(tx.txid().as_bytes(), hashes::hash(tx));
}

TEST(Transaction, StorageLayout) {
  Transaction tx = one_in_one_out();
  tx.proof = Proof{{7}, {NodeHashPlaceholder{}}};
  // Storage counts are 64-bit, and the proof lies between inputs and outputs: one target with
  // value 7, then one hash. The placeholder hash is just its 32-bit variant index 1, with no bytes
  // after it.
  EXPECT_EQ(hex(platform::record::to_bytes(tx)), "0100000000000000" + hex(platform::record::to_bytes(kOutpoint)) +
                                         repeat("22", 32) +
                                         "0100000000000000"
                                         "0700000000000000"
                                         "0100000000000000"
                                         "01000000"
                                         "0100000000000000" +
                                         hex(platform::record::to_bytes(tx.outputs[0])));
  EXPECT_EQ(platform::record::from_bytes<Transaction>(platform::record::to_bytes(tx)), tx);

  const Authorized<Transaction> authorized{tx, {authorization::Authorization{}}};
  const Bytes bytes = platform::record::to_bytes(authorized);
  // The authorizations follow the transaction as a counted list. The count takes 8 bytes in
  // storage but 4 in the canonical form below.
  EXPECT_EQ(hex(bytes), hex(platform::record::to_bytes(tx)) + "0100000000000000" +
                            hex(platform::record::to_bytes(authorization::Authorization{})));
  EXPECT_EQ(hex(platform::record::canonical_bytes(authorized)),
            hex(tx.canonical_bytes()) + "01000000" +
                hex(platform::record::canonical_bytes(authorization::Authorization{})));
}

TEST(Transaction, Fees) {
  struct Case {
    std::vector<Output> spent, outputs;
    // An empty fee means that get_fee() must throw, with error as the rendered chain.
    std::optional<Amount> fee;
    std::string error;
  };
  const Case cases[] = {
      {{}, {}, 0, ""},
      {{value_output(10)}, {value_output(4), value_output(6)}, 0, ""},
      {{value_output(10), value_output(5)}, {value_output(4)}, 11, ""},
      {{value_output(9)}, {value_output(10)}, {}, "underfunded (value in < value out)"},
      // Value in is checked first, also when both sums overflow.
      {{value_output(kMax), value_output(1)},
       {value_output(kMax), value_output(1)},
       {},
       "value in overflow: Bitcoin amount overflow"},
      {{value_output(1)},
       {withdrawal_output(kMax, 1), value_output(1)},
       {},
       "value out overflow: Bitcoin amount overflow"},
      // A withdrawal counts value plus fee, saturating.
      {{value_output(kMax)}, {withdrawal_output(kMax, 1)}, 0, ""},
      {{value_output(10)}, {withdrawal_output(3, 4)}, 3, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The input list stays empty although outputs are spent: value in is summed from the spent
    // outputs alone.
    FilledTransaction filled{Transaction{{}, {}, c.outputs}, c.spent};
    if (c.fee) {
      EXPECT_EQ(filled.get_fee(), *c.fee) << i;
    } else {
      try {
        filled.get_fee();
        // Reached only when get_fee() returned where an error was expected; the index names the
        // failing case.
        ADD_FAILURE() << i;
      } catch (const error::ComputeFee& e) {
        EXPECT_EQ(platform::render_chain(e), c.error) << i;
      }
    }
  }
  // The single sums report an overflow as nullopt and do not throw, and an empty list of spent
  // outputs sums to 0.
  FilledTransaction overflowing{Transaction{{}, {}, {value_output(kMax), value_output(1)}}, {}};
  EXPECT_EQ(overflowing.get_value_out(), std::nullopt);
  EXPECT_EQ(overflowing.get_value_in(), Amount{0});
}

TEST(Transaction, FilledInputsStopAtTheShorterList) {
  Transaction tx;
  // Three inputs against two spent outputs give two pairs; the third input is dropped without an
  // error.
  tx.inputs.assign(3, {kOutpoint, filled32(1)});
  FilledTransaction filled{tx, {value_output(1), value_output(2)}};
  const auto pairs = filled.inputs();
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].spent, value_output(2));

  const Authorized<FilledTransaction> authorized{filled, {authorization::Authorization{}}};
  // The conversion drops the spent outputs and keeps the transaction, with its three inputs, and
  // the authorizations.
  EXPECT_EQ(to_authorized_transaction(authorized),
            (Authorized<Transaction>{tx, {authorization::Authorization{}}}));
}

TEST(Transaction, GameDeposits) {
  Transaction tx = one_in_one_out();
  EXPECT_FALSE(tx.has_game_deposit());
  EXPECT_TRUE(tx.game_deposits().empty());
  // The deposit sits between two plain outputs, so the search must look past the first one and
  // skip the last.
  tx.outputs.push_back(Output{filled_address(1), output::content::GameDeposit{7, filled32(9)}});
  tx.outputs.push_back(value_output(3));
  EXPECT_TRUE(tx.has_game_deposit());
  // The pair holds the account key first and the amount second, the reverse of the content's own
  // member order.
  EXPECT_EQ(tx.game_deposits(),
            (std::vector<std::pair<output::content::AccountKey, Amount>>{{filled32(9), 7}}));
}

TEST(Transaction, Json) {
  const Transaction tx = one_in_one_out();
  const std::string outpoint = platform::record::to_json(kOutpoint).dump();
  // The 32-byte hash is an array of numbers, not hex text: 0x22 is 34, written 32 times.
  const std::string leaf = "[" + repeat("34,", 31) + "34]";
  const std::string outputs = platform::record::to_json(tx.outputs).dump();
  // Members are written as inputs, proof, outputs, and an input is a two-element array of outpoint
  // and hash.
  const std::string json = R"({"inputs":[[)" + outpoint + "," + leaf +
                           R"(]],"proof":{"targets":[],"hashes":[]},"outputs":)" + outputs + "}";
  EXPECT_EQ(platform::record::to_json(tx).dump(), json);
  EXPECT_EQ(platform::record::from_json<Transaction>(json), tx);

  // Reading accepts the members in another order and ignores an unknown one.
  const std::string extra = R"({"canonical_bytes": "00", "outputs": )" + outputs +
                            R"(, "proof": {"targets": [], "hashes": []}, "inputs": [[)" + outpoint +
                            "," + leaf + "]]}";
  EXPECT_EQ(platform::record::from_json<Transaction>(extra), tx);

  struct Case {
    std::string text, error;
  };
  // In turn: a missing member, the array form with too few elements, a hash of the wrong length, a
  // hash given as hex text, and a value that is no record. The last case is meant for the
  // authorized record.
  const Case cases[] = {
      {R"({"inputs": [], "outputs": []})", "missing field `proof`"},
      {R"([[], {"targets": [], "hashes": []}])",
       "invalid length 2, expected struct Transaction with 3 elements"},
      {R"({"inputs": [[)" + outpoint +
           R"(, [1, 2]]], "proof": {"targets": [], "hashes": []}, "outputs": []})",
       "invalid length 2, expected an array of length 32"},
      {R"({"inputs": [[)" + outpoint + R"(, ")" + repeat("22", 32) +
           R"("]], "proof": {"targets": [], "hashes": []}, "outputs": []})",
       "invalid type: string \"" + repeat("22", 32) + "\", expected an array of length 32"},
      {"5", "invalid type: integer `5`, expected struct Transaction"},
      {"[" + json + "]", "invalid length 1, expected struct Authorized with 2 elements"},
  };
  // Stops one short, because the last case is read as Authorized<Transaction> after the loop.
  for (size_t i = 0; i + 1 < std::size(cases); ++i)
    EXPECT_EQ(json_error<Transaction>(cases[i].text), cases[i].error) << i;
  EXPECT_EQ(json_error<Authorized<Transaction>>(cases[std::size(cases) - 1].text),
            cases[std::size(cases) - 1].error);

  const Authorized<Transaction> authorized{tx, {}};
  EXPECT_EQ(platform::record::to_json(authorized).dump(),
            R"({"transaction":)" + json + R"(,"authorizations":[]})");
  // An empty authorization list is written as an empty array and must survive the round trip.
  EXPECT_EQ(platform::record::from_json<Authorized<Transaction>>(platform::record::to_json(authorized).dump()), authorized);
}

TEST(InPoint, Encodings) {
  const InPoint regular = InPointRegular{hashes::Txid(filled32(0xAB)), 3};
  const InPoint withdrawal = InPointWithdrawal{hashes::M6id{filled32(0xCD)}};
  // A 32-bit variant index, then the txid without a length, then the input index as 32 bits.
  EXPECT_EQ(hex(platform::record::to_bytes(regular)), "00000000" + repeat("ab", 32) + "03000000");
  // Unlike the txid, the M6id carries a 64-bit length, here 0x20 for 32 bytes.
  EXPECT_EQ(hex(platform::record::to_bytes(withdrawal)),
            "01000000"
            "2000000000000000" +
                repeat("cd", 32));
  EXPECT_EQ(platform::record::from_bytes<InPoint>(platform::record::to_bytes(withdrawal)), withdrawal);
  EXPECT_EQ(platform::record::to_json(regular).dump(),
            R"({"Regular":{"txid":")" + repeat("ab", 32) + R"(","vin":3}})");
  EXPECT_EQ(platform::record::to_json(withdrawal).dump(),
            R"({"Withdrawal":{"m6id":")" + repeat("cd", 32) + R"("}})");
  EXPECT_EQ(platform::record::from_json<InPoint>(platform::record::to_json(regular).dump()), regular);
  // A variant's members may also be given as an array of values; an array with too few elements is
  // refused below.
  EXPECT_EQ(platform::record::from_json<InPoint>(R"({"Withdrawal": [")" + repeat("cd", 32) + R"("]})"),
            withdrawal);
  EXPECT_EQ(json_error<InPoint>(R"({"Withdrawal": []})"),
            "invalid length 0, expected struct variant InPoint::Withdrawal with 1 element");
  // Only the indexes 0 and 1 exist, so 2 is the first invalid one. The bytes end there, so the
  // index is refused before a payload is read.
  EXPECT_EQ(storage_error<InPoint>(platform::record::to_bytes(uint32_t{2})),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
}

TEST(SpentOutput, Forms) {
  const SpentOutput spent{value_output(5), InPointRegular{hashes::Txid(filled32(1)), 0}};
  // Storage is the output followed directly by the inpoint, with no separator or length.
  EXPECT_EQ(platform::record::to_bytes(spent), [&] {
    Bytes b = platform::record::to_bytes(spent.output);
    const Bytes in = platform::record::to_bytes(spent.inpoint);
    b.insert(b.end(), in.begin(), in.end());
    return b;
  }());
  EXPECT_EQ(platform::record::from_bytes<SpentOutput>(platform::record::to_bytes(spent)), spent);
  const std::string json = platform::record::to_json(spent).dump();
  EXPECT_EQ(json, R"({"output":)" + platform::record::to_json(spent.output).dump() + R"(,"inpoint":)" +
                      platform::record::to_json(spent.inpoint).dump() + "}");
  // The pointed form nests the whole spent output under "output", so that key appears at two
  // levels.
  const output::Pointed<SpentOutput> pointed{kOutpoint, spent};
  EXPECT_EQ(platform::record::to_json(pointed).dump(),
            R"({"outpoint":)" + platform::record::to_json(kOutpoint).dump() + R"(,"output":)" + json + "}");
  EXPECT_EQ(json_error<SpentOutput>("[" + platform::record::to_json(spent.output).dump() + "]"),
            "invalid length 1, expected struct SpentOutput with 2 elements");
}

}  // namespace
}  // namespace halvern_types::transaction
