/*
 * Hashes and decodes block headers, decodes whole blocks, and checks a block's transactions
 * against the Merkle root in its header.
 */
#include "platform/bitcoin/block.hpp"

#include "platform/bitcoin/sha256.hpp"

namespace platform::bitcoin {

namespace {
// Version, counts, lock time: the smallest transaction encoding.
constexpr size_t kMinTransactionSize = 10;
}  // namespace

BlockHash BlockHeader::block_hash() const {
  // The header is encoded straight into the hasher, so no 80-byte buffer is built.
  Sha256d hasher;
  codec::Writer w(hasher);
  encode(w);
  return BlockHash(hasher.finalize());
}

BlockHeader BlockHeader::decode(codec::Reader& r) {
  // The reads must keep the field order of BlockHeader::encode.
  BlockHeader h;
  h.version = r.le<int32_t>();
  h.prev_blockhash = BlockHash::decode(r);
  h.merkle_root = MerkleRoot::decode(r);
  h.time = r.le<uint32_t>();
  h.bits = r.le<uint32_t>();
  h.nonce = r.le<uint32_t>();
  return h;
}

Block Block::decode(codec::Reader& r) {
  Block block;
  block.header = BlockHeader::decode(r);
  uint64_t count = read_compact_size(r);
  // The count comes from the input, so it is passed through the reader's reservation and not used
  // as a capacity directly.
  block.txdata.reserve(r.reservation(count, kMinTransactionSize));
  for (uint64_t i = 0; i < count; ++i) block.txdata.push_back(Transaction::decode(r));
  return block;
}

MerkleComputation Block::compute_merkle_root() const {
  std::vector<Txid> txids;
  txids.reserve(txdata.size());
  for (const Transaction& tx : txdata) txids.push_back(tx.txid());
  // The qualification is needed: the member of the same name hides the free function.
  return bitcoin::compute_merkle_root(txids);
}

bool Block::check_merkle_root() const {
  // The root of no leaves is all zero and would match a default header.
  if (txdata.empty()) return false;
  MerkleComputation m = compute_merkle_root();
  return !m.mutated && m.root == header.merkle_root;
}

}  // namespace platform::bitcoin
