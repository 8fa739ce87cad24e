/*
 * Checks block encoding, header hashing and the Merkle tree against the mainchain's first block
 * and against small hand-built trees and blocks. The expected roots are put together from double
 * SHA-256 joins in the test itself, so they do not depend on the function under test.
 */
#include "platform/bitcoin/block.hpp"

#include <gtest/gtest.h>

#include "platform/bitcoin/consensus.hpp"
#include "platform/bitcoin/merkle.hpp"

namespace platform::bitcoin {
namespace {

// The mainchain's first block: header, one transaction.
const std::string kGenesisHeader =
    "0100000000000000000000000000000000000000000000000000000000000000000000003ba3edfd7a7b12b27ac72c3e"
    "67768f617fc81bc3888a51323a9fb8aa4b1e5e4a29ab5f49ffff001d1dac2b7c";
// The only transaction of that block; the tests put the count byte "01" between the header and
// this text to form the whole block.
const std::string kGenesisCoinbase =
    "01000000010000000000000000000000000000000000000000000000000000000000000000ffffffff4d04ffff001d"
    "0104455468652054696d65732030332f4a616e2f32303039204368616e63656c6c6f72206f6e206272696e6b206f66"
    "207365636f6e64206261696c6f757420666f722062616e6b73ffffffff0100f2052a01000000434104678afdb0fe55"
    "48271967f1a67130b7105cd6a828e03909a67962e0ea1f61deb649f6bc3f4cef38c4f35504e51ec112de5c384df7ba"
    "0b8d578a4c702b6bf11d5fac00000000";

// Different lock times give different txids, which makes the results usable as distinct Merkle
// leaves.
Transaction tx_with_lock_time(uint32_t lock_time) {
  Transaction tx;
  tx.input.push_back(TxIn{OutPoint::null(), Script(codec::Bytes{1, 2}), 0xffffffff, {}});
  tx.output.push_back(TxOut{lock_time, Script::op_return(codec::Bytes{3})});
  tx.lock_time = lock_time;
  return tx;
}

TEST(Block, GenesisHeaderHashAndMerkleRoot) {
  BlockHeader header = from_consensus_hex<BlockHeader>(kGenesisHeader);
  EXPECT_EQ(header.version, 1);
  EXPECT_TRUE(header.prev_blockhash.is_zero());
  EXPECT_EQ(header.time, 1231006505u);
  EXPECT_EQ(header.bits, 0x1d00ffffu);
  EXPECT_EQ(header.nonce, 2083236893u);
  // The text shows the digest bytes reversed, which is why the zeros lead.
  EXPECT_EQ(header.block_hash().to_string(), "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f");
  EXPECT_EQ(to_consensus_hex(header), kGenesisHeader);

  Block block = from_consensus_hex<Block>(kGenesisHeader + "01" + kGenesisCoinbase);
  ASSERT_EQ(block.txdata.size(), 1u);
  EXPECT_EQ(block.compute_merkle_root().root, header.merkle_root);  // one leaf is its own root
  EXPECT_TRUE(block.check_merkle_root());
  EXPECT_EQ(to_consensus_hex(block), kGenesisHeader + "01" + kGenesisCoinbase);
  // One byte more is no longer exactly a block.
  EXPECT_THROW(from_consensus_hex<Block>(kGenesisHeader + "01" + kGenesisCoinbase + "00"), codec::DecodeError);
}

TEST(Merkle, PairsWithTheLastNodeRepeated) {
  std::vector<Txid> t;
  // Leaf t[i] has first byte i + 1 and zeros after it, so all five differ.
  for (uint8_t i = 1; i <= 5; ++i) t.push_back(Txid(std::array<uint8_t, 32>{i}));
  // An inner node is the double SHA-256 of its two children's 64 bytes, left child first.
  auto join = [](const Digest32& a, const Digest32& b) {
    Sha256d h;
    h.write(a);
    h.write(b);
    return h.finalize();
  };
  const auto& b = [&](size_t i) { return t[i].bytes(); };
  Digest32 ab = join(b(0), b(1)), cd = join(b(2), b(3)), ee = join(b(4), b(4));
  struct Case {
    size_t leaves;
    Digest32 root;
  };
  // A level with an odd number of nodes pairs its last node with itself. Five leaves give ab, cd,
  // ee, then join(ab, cd) and join(ee, ee), then the root, so the repetition happens on two
  // levels.
  const Case cases[] = {
      {0, Digest32{}},
      {1, b(0)},
      {2, ab},
      {3, join(ab, join(b(2), b(2)))},
      {4, join(ab, cd)},
      {5, join(join(ab, cd), join(ee, ee))},
  };
  for (const Case& c : cases) {
    MerkleComputation m = compute_merkle_root(std::span(t).first(c.leaves));
    EXPECT_EQ(m.root.bytes(), c.root) << c.leaves;
    // Repeating the last node to fill a level is part of the algorithm and must not be reported as
    // a mutation.
    EXPECT_FALSE(m.mutated) << c.leaves;
  }
}

TEST(Block, DuplicatedTransactionsAreDetected) {
  Block block;
  block.txdata = {tx_with_lock_time(1), tx_with_lock_time(2), tx_with_lock_time(3)};
  block.header.merkle_root = block.compute_merkle_root().root;
  EXPECT_TRUE(block.check_merkle_root());

  // Repeating the last transaction yields the same root, but the tree is mutated.
  Block doubled = block;
  // Leaves 1, 2, 3 are hashed as (1,2), (3,3), exactly the pairs that the four leaves 1, 2, 3, 3
  // give. The root alone cannot tell the two lists apart, so check_merkle_root also needs the
  // mutated flag.
  doubled.txdata.push_back(tx_with_lock_time(3));
  MerkleComputation m = doubled.compute_merkle_root();
  EXPECT_EQ(m.root, block.header.merkle_root);
  EXPECT_TRUE(m.mutated);
  EXPECT_FALSE(doubled.check_merkle_root());

  Block altered = block;
  // The lock time is part of the txid, so the root changes while the header keeps the old one.
  altered.txdata[1].lock_time = 9;
  EXPECT_FALSE(altered.check_merkle_root());

  // Its default header root is zero, equal to the root of no leaves, yet the check has to fail.
  Block empty;
  EXPECT_FALSE(empty.check_merkle_root());

  EXPECT_EQ(deserialize<Block>(serialize(block)), block);
}

}  // namespace
}  // namespace platform::bitcoin
