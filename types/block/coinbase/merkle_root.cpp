/*
 * Commits to a coinbase by hashing its memo together with the root over its outputs.
 */
#include "types/block/coinbase/merkle_root.hpp"

#include <cstdint>
#include <vector>

#include "types/transaction/outputs.hpp"
#include "platform/record/canonical.hpp"

namespace halvern_types::block::coinbase {

namespace {

struct Commitment {
  // A reference avoids copying the memo; it stays valid because the struct is hashed within the
  // same expression that builds it.
  const std::vector<uint8_t>& memo;
  hashes::OutputsMerkleRoot outputs_root;

  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("memo", self.memo);
    v("outputs_root", self.outputs_root);
  }
};

}  // namespace

hashes::CoinbaseMerkleRoot compute_merkle_root(const Coinbase& coinbase) {
  hashes::OutputsMerkleRoot outputs_root = transaction::outputs::compute_merkle_root(coinbase.outputs);
  return hashes::CoinbaseMerkleRoot(hashes::hash(Commitment{coinbase.memo, outputs_root}));
}

}  // namespace halvern_types::block::coinbase
