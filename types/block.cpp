#include "types/block.hpp"

namespace halvern_types::block {

hashes::BlockHash Header::hash() const {
  return hashes::BlockHash(hashes::hash_with_scratch_buffer(*this));
}

hashes::CoinbaseTxid Header::compute_coinbase_txid() const {
  return body::Coinbase::compute_txid(merkle_root, prev_main_hash, prev_side_hash);
}

namespace {

std::string byte_list(const std::array<uint8_t, 32>& bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) out += (i > 0 ? ", " : "") + std::to_string(bytes[i]);
  return out + "]";
}

}  // namespace

std::string Header::debug_string() const {
  std::string out = "Header { merkle_root: " + merkle_root.to_string() + ", prev_side_hash: " +
                    (prev_side_hash ? "Some(" + prev_side_hash->to_string() + ")" : "None") +
                    ", prev_main_hash: " + prev_main_hash.to_string() + ", roots: [";
  for (size_t i = 0; i < roots.size(); ++i) out += (i > 0 ? ", " : "") + roots[i].debug_string();
  return out + "], producer: " + byte_list(producer) + ", game_hash: " + byte_list(game_hash) + " }";
}

}  // namespace halvern_types::block
