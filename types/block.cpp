/*
 * Computes a header's block hash and coinbase txid from its current fields on each call, caching
 * neither.
 */
#include "types/block.hpp"

namespace halvern_types::block {

hashes::BlockHash Header::hash() const {
  return hashes::BlockHash(hashes::hash_with_scratch_buffer(*this));
}

hashes::CoinbaseTxid Header::compute_coinbase_txid() const {
  return body::Coinbase::compute_txid(merkle_root, prev_main_hash, prev_side_hash);
}

}  // namespace halvern_types::block
