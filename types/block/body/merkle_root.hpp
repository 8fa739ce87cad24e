// The Merkle root of a block body, which the header carries: it commits to the coinbase and to
// every transaction with its fee and canonical size, but not to proofs or authorizations.
//
// Transactions tree: a complete binary Merkle tree (util/cbmt.hpp) over one leaf per
// transaction in body order. Leaf: hash(fee ‖ canonical size ‖ TxMerkleRoot), 48 bytes. Inner
// node: hash(left ‖ fee total ‖ size total ‖ right), 80 bytes. Integers are u64 LE. No
// transactions give 32 zero bytes, one transaction its leaf.
// Body root: hash(coinbase commitment ‖ transactions root), 64 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "types/block/body.hpp"
#include "types/hashes.hpp"
#include "types/transaction.hpp"

namespace halvern_types::block::body {

// A node of the transactions tree.
struct CbmtNode {
  hashes::Hash commitment{};
  uint64_t fee_total = 0;
  uint64_t size_total = 0;
  size_t position = 0;
  friend bool operator==(const CbmtNode&, const CbmtNode&) = default;
};

// What a transaction's leaf hashes.
struct CbmtLeafPreCommitment {
  uint64_t fee;
  uint64_t canonical_size;
  hashes::TxMerkleRoot tx_commitment;

  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("fee", self.fee);
    v("canonical_size", self.canonical_size);
    v("tx_commitment", self.tx_commitment);
  }
};

// What an inner node of the transactions tree hashes.
struct CbmtNodePreCommitment {
  hashes::Hash left;
  uint64_t fee_total;
  uint64_t size_total;
  hashes::Hash right;

  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("left", self.left);
    v("fee_total", self.fee_total);
    v("size_total", self.size_total);
    v("right", self.right);
  }
};

// The transactions tree's merge rule: totals added, commitment hashed over both children and
// the totals. Throws error::AmountOverflow when the fee total leaves the 64-bit range. The
// position is the tree procedure's to set.
struct MergeFeeSizeTotal {
  CbmtNode operator()(const CbmtNode& left, const CbmtNode& right) const;
};

// What the body root hashes.
struct HashComponents {
  hashes::CoinbaseMerkleRoot coinbase;
  hashes::Hash transactions_root;

  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("coinbase", self.coinbase);
    v("transactions_root", self.transactions_root);
  }
};

// The body root over `coinbase` and `transactions`, which must be the body's transactions in
// body order (with the outputs they spend, for the fees). Throws
// error::compute_merkle_root::Error for the first failure, in this order: a transaction's fee
// (TxFee), canonical size (TxCanonicalSize) or TxMerkleRoot (TxMerkleRoot), transaction by
// transaction; fees adding up beyond 2^64 - 1 (FeeTotalOverflow); the coinbase's commitment
// (CoinbaseMerkleRoot).
hashes::MerkleRoot compute_merkle_root(const Coinbase& coinbase,
                                       std::span<const transaction::FilledTransaction> transactions);
// The same root; the authorizations play no part.
hashes::MerkleRoot compute_merkle_root(
    const Coinbase& coinbase, std::span<const Authorized<transaction::FilledTransaction>> transactions);

}  // namespace halvern_types::block::body
