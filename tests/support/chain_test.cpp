/*
 * Checks the simulated chain against Bitcoin's published first block and against small chains
 * built by mine. The cases cover work derived from difficulty bits, the contents and fees of a
 * block, and the switch to a heavier branch. The BMM scripts are compared byte for byte. Each test
 * builds its own state, so the tests do not depend on their order.
 */
#include "tests/support/chain.hpp"

#include <gtest/gtest.h>

#include "platform/bitcoin/consensus.hpp"
#include "platform/bitcoin/hex.hpp"
#include "tests/support/bmm_scripts.hpp"

namespace quorvel_sim {
namespace {

// The mainchain's first block as published: header and its one transaction.
const std::string kBitcoinGenesis =
    "0100000000000000000000000000000000000000000000000000000000000000000000003ba3edfd7a7b12b27ac72c3e"
    "67768f617fc81bc3888a51323a9fb8aa4b1e5e4a29ab5f49ffff001d1dac2b7c"
    "01"
    "01000000010000000000000000000000000000000000000000000000000000000000000000ffffffff4d04ffff001d"
    "0104455468652054696d65732030332f4a616e2f32303039204368616e63656c6c6f72206f6e206272696e6b206f66"
    "207365636f6e64206261696c6f757420666f722062616e6b73ffffffff0100f2052a01000000434104678afdb0fe55"
    "48271967f1a67130b7105cd6a828e03909a67962e0ea1f61deb649f6bc3f4cef38c4f35504e51ec112de5c384df7ba"
    "0b8d578a4c702b6bf11d5fac00000000";

// Fills only the low eight bytes, least significant first, which is enough for the expected values
// here.
Work work_of(uint64_t n) {
  Work w{};
  for (size_t i = 0; i < 8; ++i) w[i] = static_cast<uint8_t>(n >> (8 * i));
  return w;
}

TEST(Chain, BitcoinGenesisHashHeightAndWork) {
  Chain chain(btc::from_consensus_hex<btc::Block>(kBitcoinGenesis));
  const BlockRecord& g = chain.tip();
  EXPECT_EQ(g.hash.to_string(), "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f");
  EXPECT_EQ(g.block.header.merkle_root.to_string(),
            "4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b");
  EXPECT_EQ(g.height, 0u);
  EXPECT_TRUE(g.block.header.prev_blockhash.is_zero());
  // The published chain work of the first block: 0x100010001.
  EXPECT_EQ(g.work, work_of(0x100010001));
  EXPECT_EQ(btc::to_consensus_hex(g.block), kBitcoinGenesis);

  // A child links to it by hash and adds the same work.
  auto [child, moved] = chain.mine(g.hash, {});
  EXPECT_EQ(child->block.header.prev_blockhash, g.hash);
  // The header has to serialise to exactly the 80 bytes that are hashed; the next check compares
  // raw bytes, not the reversed order that to_string prints.
  EXPECT_EQ(btc::serialize(child->block.header).size(), 80u);
  EXPECT_EQ(child->hash.bytes(), btc::sha256d(btc::serialize(child->block.header)));
  // Chain work includes the genesis block, so the first child already stands at twice the work of
  // one block.
  EXPECT_EQ(child->chain_work, work_of(2 * 0x100010001ull));
  EXPECT_EQ(moved.connected, std::vector<btc::BlockHash>{child->hash});
}

TEST(Chain, WorkFromBits) {
  // The target is just under 2^255, so 2^256 divided by it and rounded down gives 2.
  EXPECT_EQ(work_from_bits(0x207fffff), work_of(2));
  // The target is 0xffff shifted left by 208 bits, which leaves 2^48 / 0xffff, or 0x100010001
  // after rounding down.
  EXPECT_EQ(work_from_bits(0x1d00ffff), work_of(0x100010001));
  EXPECT_THROW(work_from_bits(0x1d800000), std::invalid_argument);  // negative
  // Exponent 33 shifts the mantissa 0x010000 left by 240 bits, giving exactly 2^256, the first
  // value that no longer fits.
  EXPECT_THROW(work_from_bits(0x21010000), std::invalid_argument);  // beyond 256 bits
}

TEST(Chain, BlocksCarryTheirContentsAndValidMerkleRoots) {
  Chain chain(Chain::default_genesis());
  Bytes32 h_star{};
  h_star[0] = 7;
  BlockContents contents;
  contents.bmm_commitment = h_star;
  btc::Transaction tx;
  tx.input.push_back(btc::TxIn{btc::OutPoint{btc::Txid(Bytes32{1}), 0}, {}, 0xffffffff, {}});
  tx.output.push_back(btc::TxOut{0, btc::Script::op_return(platform::codec::Bytes{1, 2, 3})});
  contents.txs.push_back(FeeTx{tx, 1234});
  auto [block, moved] = chain.mine(chain.tip().hash, contents);

  ASSERT_EQ(block->block.txdata.size(), 2u);
  EXPECT_TRUE(block->block.check_merkle_root());
  EXPECT_EQ(block->fees, (std::vector<std::optional<uint64_t>>{std::nullopt, 1234}));
  const btc::Transaction& coinbase = block->block.txdata[0];
  ASSERT_EQ(coinbase.output.size(), 2u);
  // The fee of 1234 is added to the subsidy in the first output; the commitment output that
  // follows carries no value.
  EXPECT_EQ(coinbase.output[0].value, 50 * btc::kSatsPerCoin + 1234);
  EXPECT_EQ(coinbase.output[1].script_pubkey, bmm_commitment_script(h_star));
  EXPECT_EQ(block->height, 1u);
  auto found = chain.find_tx(tx.txid());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, block);
  // Index 0 belongs to the coinbase, so the first transaction from the contents is at 1.
  EXPECT_EQ(found->second, 1u);
  // Two empty blocks on the same parent still differ.
  auto [a, ma] = chain.mine(block->hash, {});
  // The first of the two extended the tip, so this one only ties with it in work.
  auto [b, mb] = chain.mine(block->hash, {});
  EXPECT_NE(a->hash, b->hash);
  EXPECT_TRUE(mb.connected.empty());  // equal work does not switch
}

// All blocks share the same difficulty bits, so the longer branch is the heavier one. The old
// blocks stand at heights 1 to 3 and the side branch forks off at height 1.
TEST(Chain, HeavierBranchTakesOver) {
  Chain chain(Chain::default_genesis());
  std::vector<btc::BlockHash> old;
  for (int i = 0; i < 3; ++i) old.push_back(chain.mine(chain.tip().hash, {}).first->hash);
  const btc::BlockHash fork = old[0];  // height 1

  auto [s1, m1] = chain.mine(fork, {});
  // This block is at height 3, level with the old tip, so the active chain must not move yet.
  auto [s2, m2] = chain.mine(s1->hash, {});
  EXPECT_TRUE(m1.connected.empty());
  EXPECT_TRUE(m2.connected.empty());
  EXPECT_EQ(chain.tip().hash, old[2]);
  EXPECT_FALSE(chain.is_active(s2->hash));

  // Height 4 gives the side branch more work. The old blocks leave newest first, and the whole
  // side branch is connected oldest first, including the two blocks mined before the switch.
  auto [s3, m3] = chain.mine(s2->hash, {});
  EXPECT_EQ(m3.disconnected, (std::vector<btc::BlockHash>{old[2], old[1]}));
  EXPECT_EQ(m3.connected, (std::vector<btc::BlockHash>{s1->hash, s2->hash, s3->hash}));
  EXPECT_EQ(chain.height(), 4u);
  EXPECT_EQ(chain.at_height(2)->hash, s1->hash);
  EXPECT_FALSE(chain.is_active(old[2]));
  ASSERT_NE(chain.find(old[2]), nullptr);  // kept for later questions
  EXPECT_EQ(chain.at_height(5), nullptr);
  // No block has this hash, and mine refuses an unknown parent before it builds anything.
  EXPECT_THROW(chain.mine(btc::BlockHash(Bytes32{9}), {}), std::invalid_argument);
}

// Counting bytes in h and distinct end bytes in p would expose a reversed or shifted hash. The
// slot appears as 58, which is 88 in hexadecimal.
TEST(BmmScripts, ExactBytes) {
  Bytes32 h{};
  for (size_t i = 0; i < 32; ++i) h[i] = static_cast<uint8_t>(i);
  Bytes32 p{};
  p[0] = 0xaa;
  p[31] = 0xbb;
  std::string hh = btc::hex_encode(h);
  EXPECT_EQ(btc::hex_encode(bmm_commitment_script(h).bytes()), "6a25d161736858" + hh);
  EXPECT_EQ(btc::hex_encode(bmm_request_script(h, btc::BlockHash(p)).bytes()),
            "6a4400bf0058" + hh + "aa" + std::string(60, '0') + "bb");
  EXPECT_EQ(bmm_commitment_script(h).size(), 39u);
  EXPECT_EQ(bmm_request_script(h, btc::BlockHash(p)).size(), 70u);
}

}  // namespace
}  // namespace quorvel_sim
