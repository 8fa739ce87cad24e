/*
 * Applies a block to the Utreexo accumulator, deleting the leaf of each spent input and adding
 * leaves for the coinbase outputs and for transaction outputs other than game deposits. Both
 * public overloads forward to one template, which collects the hashes first and then changes the
 * forest in a single call. Outpoints are numbered as in Body::get_outputs, and the two must stay
 * in step.
 */
#include "types/block/body/memforest.hpp"

#include <cstdint>
#include <vector>

namespace halvern_types::block::body {

namespace {

using transaction::FilledTransaction;
using transaction::Output;
namespace outpoint = transaction::outpoint;

// These overloads let the template read either item type; the authorizations themselves play no
// part.
const transaction::Transaction& tx_of(const FilledTransaction& tx) { return tx.transaction; }
const transaction::Transaction& tx_of(const Authorized<FilledTransaction>& tx) { return tx.transaction.transaction; }

template <class Item>
void modify(const hashes::CoinbaseTxid& coinbase_txid, std::span<const Output> coinbase_outputs,
            std::span<const Item> transactions, Accumulator& forest) {
  std::vector<platform::utreexo::Hash> additions;
  std::vector<platform::utreexo::Hash> deletions;
  additions.reserve(coinbase_outputs.size());
  // Coinbase leaves come first, then those of the transactions in block order. Utreexo places
  // leaves by insertion order, so another order could give other roots.
  for (size_t i = 0; i < coinbase_outputs.size(); ++i) {
    outpoint::OutPoint point = outpoint::Coinbase{coinbase_txid, static_cast<uint32_t>(i)};
    additions.push_back(transaction::output::leaf_hash(transaction::output::PointedOutputRef{point, coinbase_outputs[i]}));
  }
  for (const Item& item : transactions) {
    const transaction::Transaction& tx = tx_of(item);
    hashes::Txid txid = tx.txid();
    // The input already carries its leaf hash, so the spent output is neither looked up nor hashed
    // again.
    for (const auto& input : tx.inputs) deletions.push_back(input.second);
    for (size_t j = 0; j < tx.outputs.size(); ++j) {
      if (tx.outputs[j].content.is_game_deposit()) continue;
      outpoint::OutPoint point = outpoint::Regular{txid, static_cast<uint32_t>(j)};
      additions.push_back(transaction::output::leaf_hash(transaction::output::PointedOutputRef{point, tx.outputs[j]}));
    }
  }
  // Everything is hashed by now, so an exception in the loops above leaves the forest untouched.
  forest.forest().modify(additions, deletions);
}

}  // namespace

void modify_memforest(const hashes::CoinbaseTxid& coinbase_txid, std::span<const Output> coinbase_outputs,
                      std::span<const FilledTransaction> transactions, Accumulator& forest) {
  modify(coinbase_txid, coinbase_outputs, transactions, forest);
}

void modify_memforest(const hashes::CoinbaseTxid& coinbase_txid, std::span<const Output> coinbase_outputs,
                      std::span<const Authorized<FilledTransaction>> transactions, Accumulator& forest) {
  modify(coinbase_txid, coinbase_outputs, transactions, forest);
}

}  // namespace halvern_types::block::body
