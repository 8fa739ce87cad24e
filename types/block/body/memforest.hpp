// A block's change to the accumulator forest: the outputs it creates become leaves, the
// outputs its inputs spend stop being leaves.
#pragma once

#include <span>

#include "types/accumulator.hpp"
#include "types/block/body.hpp"
#include "types/hashes.hpp"
#include "types/transaction.hpp"

namespace halvern_types::block::body {

// Applies a block to `forest` in one update: deletes the leaf hash each input carries and adds
// the leaf of every coinbase output (at the coinbase outpoint with `coinbase_txid`, game
// deposits included) and of every transaction output except game deposits (at the regular
// outpoint with the txid; vouts count every output). No log events. Throws
// platform::utreexo::Error with the forest's text; the forest is then unchanged.
void modify_memforest(const hashes::CoinbaseTxid& coinbase_txid,
                      std::span<const transaction::Output> coinbase_outputs,
                      std::span<const transaction::FilledTransaction> transactions, Accumulator& forest);
// The same; only the transactions are read.
void modify_memforest(const hashes::CoinbaseTxid& coinbase_txid,
                      std::span<const transaction::Output> coinbase_outputs,
                      std::span<const Authorized<transaction::FilledTransaction>> transactions,
                      Accumulator& forest);

}  // namespace halvern_types::block::body
