/*
 * Checks the outputs' Merkle root against a second computation of the same hashes. leaf() and
 * merge() build nodes by hand, and the tests combine them in the expected tree order and compare
 * the result with compute_merkle_root(). Failures are compared as the rendered error chain from
 * root_error(), or by calling the merge functor directly where a whole tree would be impractical.
 * The last test covers how a transaction joins its input and output roots.
 */
#include "types/transaction/outputs.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "types/test_fixtures.hpp"
#include "types/transaction.hpp"
#include "platform/record/canonical.hpp"

namespace halvern_types::transaction::outputs {
namespace {

using namespace halvern_types::testing;
using output::Amount;
using output::Output;

constexpr Amount kMax = std::numeric_limits<Amount>::max();

Output value_output(Amount value, uint8_t address = 0xAA) {
  return Output{filled_address(address), value};
}
Output withdrawal_output(Amount value, Amount fee) {
  return Output{filled_address(0xAA), output::content::Withdrawal{value, fee, segwit_address()}};
}

// Appends the lowest byte first, always 8 bytes: 5 becomes 05 followed by seven zero bytes.
void append_le(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A node as the tree computes it, written out independently.
struct Node {
  hashes::Hash hash;
  uint64_t value, size;
};

// Hashes the value, the canonical size and the canonical bytes, in that order. The value is passed
// in because it can differ from the output's own amount: a withdrawal of 3 with fee 4 is a leaf of
// value 7.
Node leaf(const Output& o, Amount value) {
  Bytes message;
  append_le(message, value);
  const Bytes canonical = platform::record::canonical_bytes(o);
  append_le(message, canonical.size());
  message.insert(message.end(), canonical.begin(), canonical.end());
  return {platform::blake3::hash(message), value, canonical.size()};
}

// The totals sit between the two child hashes, so swapping the children changes the parent's hash
// even though the sums stay equal. These sums are unchecked and wrap, so use this for small totals
// only.
Node merge(const Node& l, const Node& r) {
  Bytes message(l.hash.begin(), l.hash.end());
  append_le(message, l.value + r.value);
  append_le(message, l.size + r.size);
  message.insert(message.end(), r.hash.begin(), r.hash.end());
  // 32 bytes of left hash, 8 of value, 8 of size and 32 of right hash.
  EXPECT_EQ(message.size(), 80u);
  return {platform::blake3::hash(message), l.value + r.value, l.size + r.size};
}

// Gives the message with its nested causes joined by a colon, or "no error" when the root was
// computed, so both outcomes can be compared as text.
std::string root_error(const Outputs& outputs) {
  try {
    compute_merkle_root(outputs);
  } catch (const error::ComputeMerkleRoot& e) {
    return platform::render_chain(e);
  }
  return "no error";
}

TEST(OutputsMerkleRoot, Shapes) {
  const Output a = value_output(1), b = value_output(2, 0xBB), c = withdrawal_output(3, 4);
  const Node la = leaf(a, 1), lb = leaf(b, 2), lc = leaf(c, 7);
  // No outputs give the default hash instead of an error.
  EXPECT_EQ(compute_merkle_root({}).as_bytes(), hashes::Hash{});
  EXPECT_EQ(compute_merkle_root(Outputs{a}).as_bytes(), la.hash);
  EXPECT_EQ(compute_merkle_root(Outputs{a, b}).as_bytes(), merge(la, lb).hash);
  // With three outputs the first one is combined last; a withdrawal counts its mainchain fee.
  EXPECT_EQ(compute_merkle_root(Outputs{a, b, c}).as_bytes(), merge(merge(lb, lc), la).hash);
  // The order of the outputs is part of the commitment.
  EXPECT_NE(compute_merkle_root(Outputs{b, a}), compute_merkle_root(Outputs{a, b}));
  const Output deposit{filled_address(1), output::content::GameDeposit{9, filled32(2)}};
  EXPECT_EQ(compute_merkle_root(Outputs{deposit}).as_bytes(), leaf(deposit, 9).hash);
}

TEST(OutputsMerkleRoot, TotalsAreChecked) {
  const std::string overflow = "failed to merge CBMT nodes: Bitcoin amount overflow";
  // 2^63 + 2^63 is 2^64, one more than 64 bits can hold.
  EXPECT_EQ(root_error({value_output(Amount{1} << 63), value_output(Amount{1} << 63)}), overflow);
  // A saturated withdrawal alone is fine; beside any non-zero value it overflows.
  EXPECT_EQ(compute_merkle_root(Outputs{withdrawal_output(kMax, 1)}).as_bytes(),
            leaf(withdrawal_output(kMax, 1), kMax).hash);
  EXPECT_EQ(root_error({withdrawal_output(kMax, 1), value_output(0)}), "no error");
  // The last two leaves are merged first, so the overflow arises below the root and must pass
  // through the merge with the first output.
  EXPECT_EQ(root_error({value_output(0), withdrawal_output(kMax, 1), value_output(1)}), overflow);
  try {
    compute_merkle_root(Outputs{value_output(kMax), value_output(1)});
  } catch (const error::ComputeMerkleRoot& e) {
    EXPECT_EQ(e.kind(), error::ComputeMerkleRoot::Kind::MergeCbmtNodes);
    EXPECT_EQ(e.debug_string(), "MergeCbmtNodes(ValueOverflow)");
  }
}

TEST(OutputsMerkleRoot, FirstFailureWins) {
  // Where both children failed, the left child's failure travels up.
  MergeValueSizeTotal merge;
  // The second member is the array position: 1 and 2 are the children of the root at 0.
  const CmbtNodeResult value_failure{
      error::MergeCbmtNodes(error::MergeCbmtNodes::Kind::ValueOverflow), 1};
  const CmbtNodeResult size_failure{
      error::MergeCbmtNodes(error::MergeCbmtNodes::Kind::SizeOverflow), 2};
  const CmbtNodeResult parent = merge(value_failure, size_failure);
  EXPECT_EQ(std::get<error::MergeCbmtNodes>(parent.result).kind(),
            error::MergeCbmtNodes::Kind::ValueOverflow);
  // The values are 0 here, so only the size total, the maximum plus 1, can overflow.
  const CmbtNodeResult big{CbmtNodeTotals{{}, 0, kMax}, 1};
  const CmbtNodeResult one{CbmtNodeTotals{{}, 0, 1}, 2};
  EXPECT_EQ(std::get<error::MergeCbmtNodes>(merge(big, one).result).kind(),
            error::MergeCbmtNodes::Kind::SizeOverflow);
}

TEST(TxMerkleRoot, CommitsToInputsThenOutputs) {
  Transaction tx;
  // Without inputs and outputs both roots are 32 zero bytes, and the transaction's root is the
  // hash of those 64 bytes.
  EXPECT_EQ(tx.compute_merkle_root().as_bytes(), platform::blake3::hash(Bytes(64, 0)));
  tx.inputs = {{outpoint::Regular{hashes::Txid(filled32(1)), 0}, filled32(2)}};
  tx.outputs = {value_output(5)};
  const auto in = inputs::compute_merkle_root(tx.inputs).as_bytes();
  const auto out = compute_merkle_root(tx.outputs).as_bytes();
  // The input root comes first; the concatenation has no length or tag between the two.
  Bytes message(in.begin(), in.end());
  message.insert(message.end(), out.begin(), out.end());
  EXPECT_EQ(tx.compute_merkle_root().as_bytes(), platform::blake3::hash(message));
}

}  // namespace
}  // namespace halvern_types::transaction::outputs
