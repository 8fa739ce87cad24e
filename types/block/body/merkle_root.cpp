/*
 * Computes the body root by hashing each transaction into a leaf, folding the leaves into one tree
 * root and hashing that together with the coinbase's commitment. Both public overloads go through
 * one template, which reaches the plain transaction through `filled`. Leaves are built in
 * parallel; the tree and then the coinbase follow only when every leaf succeeded, which fixes the
 * order in which failures are reported. The expected exceptions of the lower layers are turned
 * into the body root's own error at the step where they arise.
 */
#include "types/block/body/merkle_root.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <exception>
#include <vector>

#include "types/block/coinbase/merkle_root.hpp"
#include "types/error.hpp"
#include "types/error/compute_merkle_root.hpp"
#include "platform/record/canonical.hpp"
#include "types/util/cbmt.hpp"

namespace halvern_types::block::body {

namespace {

using error::compute_merkle_root::Error;
using error::compute_merkle_root::Inner;
using transaction::FilledTransaction;

// These overloads let the template below take either item type; both return a reference into the
// caller's span, so no transaction is copied.
const FilledTransaction& filled(const FilledTransaction& tx) { return tx; }
const FilledTransaction& filled(const Authorized<FilledTransaction>& tx) { return tx.transaction; }

// Callers pass `std::current_exception()` from inside their handler, which keeps the original
// exception as the cause. The txid is computed only on this path, so a successful leaf does not
// pay for it.
[[noreturn]] void fail_tx(Inner::Kind kind, const transaction::Transaction& tx, std::exception_ptr source,
                          std::string source_debug) {
  throw Error(Inner::tx(kind, tx.txid(), std::move(source), std::move(source_debug)));
}

CbmtNode leaf(const FilledTransaction& filled_tx) {
  const transaction::Transaction& tx = filled_tx.transaction;
  uint64_t fee = 0;
  try {
    fee = filled_tx.get_fee();
  } catch (const error::ComputeFee& e) {
    fail_tx(Inner::Kind::TxFee, tx, std::current_exception(), e.debug_string());
  }
  uint64_t size = 0;
  try {
    size = platform::record::canonical_size(tx);
  } catch (const platform::codec::EncodeError& e) {
    fail_tx(Inner::Kind::TxCanonicalSize, tx, std::current_exception(), e.text());
  }
  hashes::TxMerkleRoot commitment;
  try {
    commitment = tx.compute_merkle_root();
  } catch (const transaction::outputs::error::ComputeMerkleRoot& e) {
    fail_tx(Inner::Kind::TxMerkleRoot, tx, std::current_exception(), e.debug_string());
  }
  return {hashes::hash_with_scratch_buffer(CbmtLeafPreCommitment{fee, size, commitment}), fee, size, 0};
}

template <class Item>
hashes::MerkleRoot compute(const Coinbase& coinbase, std::span<const Item> transactions) {
  // The leaves on the data-parallel pool; the failure of the first failing transaction in body
  // order is the one raised, as a walk in order would.
  std::vector<CbmtNode> leaves(transactions.size());
  // One slot per transaction: each task writes only its own indexes, so no lock is needed.
  std::vector<std::exception_ptr> failures(transactions.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, transactions.size()), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t i = range.begin(); i != range.end(); ++i) {
      try {
        leaves[i] = leaf(filled(transactions[i]));
      } catch (...) {
        // An exception leaving the loop body would cancel the loop and let thread timing choose
        // which failure surfaces; storing it lets the remaining indexes run.
        failures[i] = std::current_exception();
      }
    }
  });
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  CbmtNode root;
  try {
    root = util::cbmt::root(std::move(leaves), MergeFeeSizeTotal{});
  } catch (const error::AmountOverflow&) {
    throw Error(Inner::fee_total_overflow());
  }
  hashes::CoinbaseMerkleRoot coinbase_commitment;
  try {
    coinbase_commitment = block::coinbase::compute_merkle_root(coinbase);
  } catch (const transaction::outputs::error::ComputeMerkleRoot& e) {
    throw Error(Inner::coinbase_merkle_root(std::current_exception(), e.debug_string()));
  }
  return hashes::MerkleRoot(hashes::hash_with_scratch_buffer(HashComponents{coinbase_commitment, root.commitment}));
}

}  // namespace

CbmtNode MergeFeeSizeTotal::operator()(const CbmtNode& left, const CbmtNode& right) const {
  CbmtNode parent;
  // Checked before anything is hashed: fees of 2^63 on both sides sum to 2^64, which does not fit,
  // and a wrapped total would otherwise enter the commitment.
  if (__builtin_add_overflow(left.fee_total, right.fee_total, &parent.fee_total)) throw error::AmountOverflow();
  // Sizes are of encodings held in memory: their sum cannot leave the 64-bit range.
  parent.size_total = left.size_total + right.size_total;
  parent.commitment = hashes::hash_with_scratch_buffer(
      CbmtNodePreCommitment{left.commitment, parent.fee_total, parent.size_total, right.commitment});
  return parent;
}

hashes::MerkleRoot compute_merkle_root(const Coinbase& coinbase, std::span<const FilledTransaction> transactions) {
  return compute(coinbase, transactions);
}

hashes::MerkleRoot compute_merkle_root(const Coinbase& coinbase,
                                       std::span<const Authorized<FilledTransaction>> transactions) {
  return compute(coinbase, transactions);
}

}  // namespace halvern_types::block::body
