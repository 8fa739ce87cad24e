/*
 * Checks what a block body does to the accumulator forest, by asking the forest to prove
 * individual leaves after an update. The fixture first applies a block with only coinbase outputs,
 * then builds a transaction that spends the first of them, so the tests start with two leaves and
 * a spend ready to apply. Cases that must leave the forest untouched compare its serialized bytes
 * before and after.
 */
#include "types/block/body/memforest.hpp"

#include <gtest/gtest.h>

#include "platform/utreexo/error.hpp"
#include "types/error/utreexo.hpp"
#include "types/test_fixtures.hpp"
#include "platform/record/storage.hpp"

namespace halvern_types::block::body {
namespace {

using namespace halvern_types::testing;
using transaction::FilledTransaction;
using transaction::Output;
namespace outpoint = transaction::outpoint;

const hashes::CoinbaseTxid kCoinbaseTxid(filled32(0xC0));

Output value_output(uint8_t tag) { return Output{filled_address(tag), transaction::Amount{tag}}; }
Output game_deposit(uint8_t tag) {
  return Output{filled_address(tag), transaction::output::content::GameDeposit{transaction::Amount{tag}, filled32(tag)}};
}

NodeHash leaf_at(const outpoint::OutPoint& point, const Output& output) {
  return transaction::output::node_hash(transaction::output::PointedOutputRef{point, output});
}

// Asks the forest for a proof of the leaf and checks that proof against the same forest. A leaf
// the forest lacks surfaces as an exception, which is turned into false so that absence can be
// asserted directly.
bool holds(const Accumulator& acc, const NodeHash& leaf) {
  try {
    const NodeHash one[] = {leaf};
    return acc.verify(acc.prove(one), one);
  } catch (const error::Utreexo&) {
    return false;
  }
}

// A forest holding the leaves of `outputs` at coinbase outpoints, with a transaction spending
// the first of them.
struct Fixture {
  std::vector<Output> coinbase_outputs = {value_output(1), game_deposit(2)};
  Accumulator forest;
  FilledTransaction spend;

  Fixture() {
    modify_memforest(kCoinbaseTxid, coinbase_outputs, std::span<const FilledTransaction>{}, forest);
    const outpoint::OutPoint first = outpoint::Coinbase{kCoinbaseTxid, 0};
    // The input carries the same leaf hash that the update above added for vout 0; with any other
    // hash the deletion would not find its leaf.
    spend.transaction.inputs = {{first, leaf_at(first, coinbase_outputs[0]).bytes()}};
    spend.transaction.outputs = {value_output(3), game_deposit(4), value_output(5)};
    spend.spent_utxos = {coinbase_outputs[0]};
  }
};

TEST(ModifyMemforest, AddsCoinbaseOutputsAndTransactionOutputsExceptGameDeposits) {
  Fixture f;
  // Coinbase game deposits are leaves like any other coinbase output.
  EXPECT_EQ(f.forest.num_leaves(), 2u);
  EXPECT_TRUE(holds(f.forest, leaf_at(outpoint::Coinbase{kCoinbaseTxid, 1}, f.coinbase_outputs[1])));

  const hashes::CoinbaseTxid next(filled32(0xC1));
  modify_memforest(next, {}, std::span<const FilledTransaction>(&f.spend, 1), f.forest);
  const hashes::Txid txid = f.spend.transaction.txid();
  const auto& outs = f.spend.transaction.outputs;
  // Two leaves were there, one is deleted and two are added, yet the count is 4: it counts
  // additions and does not fall on a deletion.
  EXPECT_EQ(f.forest.num_leaves(), 4u);
  EXPECT_FALSE(holds(f.forest, NodeHash::some(f.spend.transaction.inputs[0].second)));
  EXPECT_TRUE(holds(f.forest, leaf_at(outpoint::Regular{txid, 0}, outs[0])));
  EXPECT_FALSE(holds(f.forest, leaf_at(outpoint::Regular{txid, 1}, outs[1])));
  EXPECT_TRUE(holds(f.forest, leaf_at(outpoint::Regular{txid, 2}, outs[2])));  // keeps its vout
}

TEST(ModifyMemforest, EmptyBlockChangesNothingAndAuthorizationsPlayNoPart) {
  Fixture f;
  auto before = platform::record::to_bytes(f.forest);
  modify_memforest(kCoinbaseTxid, {}, std::span<const FilledTransaction>{}, f.forest);
  EXPECT_EQ(platform::record::to_bytes(f.forest), before);

  // Separate copies, so both overloads start from the same state; on one shared forest the first
  // update would delete the leaf that the second one needs.
  Accumulator plain = f.forest, authorized = f.forest;
  const Authorized<FilledTransaction> with_auth[] = {{f.spend, {authorization::Authorization{}}}};
  modify_memforest(kCoinbaseTxid, {}, std::span<const FilledTransaction>(&f.spend, 1), plain);
  modify_memforest(kCoinbaseTxid, {}, with_auth, authorized);
  EXPECT_EQ(plain.get_roots(), authorized.get_roots());
}

TEST(ModifyMemforest, SpendingAnUnknownLeafFailsAndChangesNothing) {
  Fixture f;
  auto before = platform::record::to_bytes(f.forest);
  FilledTransaction bad = f.spend;
  bad.transaction.inputs[0].second = filled32(0xEE);
  try {
    // The coinbase outputs are passed too, so the block also has leaves to add and a half-applied
    // update would show in the bytes compared below.
    modify_memforest(kCoinbaseTxid, f.coinbase_outputs, std::span<const FilledTransaction>(&bad, 1), f.forest);
    FAIL() << "no error";
  } catch (const platform::utreexo::Error& e) {
    EXPECT_STREQ(e.what(), "Could not find node");
  }
  EXPECT_EQ(platform::record::to_bytes(f.forest), before);
}

}  // namespace
}  // namespace halvern_types::block::body
