/*
 * Rebuilds the expected leaf and inner hashes from plain BLAKE3 over concatenated bytes, then
 * compares them with compute_merkle_root for zero to three inputs. A second test pins the debug
 * text.
 */
#include "types/transaction/inputs.hpp"

#include <gtest/gtest.h>

#include "types/test_fixtures.hpp"
#include "platform/record/canonical.hpp"

namespace halvern_types::transaction::inputs {
namespace {

using namespace halvern_types::testing;

// The leaf hash is filled with b + 1, so inputs 1, 3 and 5 share no fill byte.
Input input(uint8_t b) {
  return {outpoint::Regular{hashes::Txid(filled32(b)), b}, filled32(b + 1)};
}

hashes::Hash blake3_of(const Bytes& a, const Bytes& b = {}) {
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  return platform::blake3::hash(all);
}

Bytes bytes(const hashes::Hash& h) { return Bytes(h.begin(), h.end()); }

hashes::Hash leaf(const Input& in) {
  return blake3_of(platform::record::canonical_bytes(in.first), bytes(in.second));
}

hashes::Hash merge(const hashes::Hash& l, const hashes::Hash& r) {
  return blake3_of(bytes(l), bytes(r));
}

TEST(InputsMerkleRoot, Shapes) {
  const Input a = input(1), b = input(3), c = input(5);
  EXPECT_EQ(compute_merkle_root({}).as_bytes(), hashes::Hash{});
  // 37 outpoint bytes plus 32 leaf-hash bytes, with no length prefix between them.
  EXPECT_EQ(platform::record::canonical_size(a), 69u);
  EXPECT_EQ(compute_merkle_root(Inputs{a}).as_bytes(), leaf(a));
  EXPECT_EQ(compute_merkle_root(Inputs{a, b}).as_bytes(), merge(leaf(a), leaf(b)));
  // Three leaves take array slots 2, 3 and 4 of a five-node tree. Node 1 merges slots 3 and 4 (b,
  // c), and the root merges node 1 with slot 2 (a), so a comes last.
  EXPECT_EQ(compute_merkle_root(Inputs{a, b, c}).as_bytes(),
            merge(merge(leaf(b), leaf(c)), leaf(a)));
  EXPECT_NE(compute_merkle_root(Inputs{b, a}), compute_merkle_root(Inputs{a, b}));
}

TEST(InputsMerkleRoot, DebugText) {
  const Input in{outpoint::Regular{hashes::Txid(filled32(0)), 1}, filled32(2)};
  EXPECT_EQ(debug_string(Inputs{in}), "Inputs([(Regular { txid: " + repeat("00", 32) +
                                          ", vout: 1 }, [" + repeat("2, ", 31) + "2])])");
}

}  // namespace
}  // namespace halvern_types::transaction::inputs
