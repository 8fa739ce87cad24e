/*
 * Hashes the values that make up a block's coinbase txid and renders a coinbase as debug text.
 */
#include "types/block/coinbase.hpp"


namespace halvern_types::block::coinbase {

hashes::CoinbaseTxid Coinbase::compute_txid(
    const hashes::MerkleRoot& merkle_root, const platform::bitcoin::BlockHash& prev_main_hash,
    const std::optional<hashes::BlockHash>& prev_side_hash) {
  return hashes::CoinbaseTxid(hashes::hash_with_scratch_buffer(
      HashComponents{merkle_root, prev_main_hash, prev_side_hash}));
}

std::string Coinbase::debug_string() const {
  std::string out = "Coinbase { memo: [";
  // Memo bytes print as decimal numbers, with the separator before each one but the first; an
  // empty memo gives `[]`.
  for (size_t i = 0; i < memo.size(); ++i) out += (i > 0 ? ", " : "") + std::to_string(memo[i]);
  return out + "], outputs: " + transaction::outputs::debug_string(outputs) + " }";
}

}  // namespace halvern_types::block::coinbase
