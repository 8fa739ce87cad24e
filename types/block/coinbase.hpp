// A block's coinbase: a memo chosen by the producer and the outputs the block creates without
// spending anything. Output i lives at `OutPoint::Coinbase` with the block's coinbase txid and
// vout i.
//
// Encodings: canonical = memo (u32 length, bytes), outputs (u32 count, canonical outputs);
// storage = memo (u64 length, bytes), outputs (u64 count, stored outputs); JSON = {"memo":
// [numbers], "outputs": [...]}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/bitcoin/hashes.hpp"
#include "types/hashes.hpp"
#include "types/transaction/outputs.hpp"
#include "types/util/mainchain_hash.hpp"
#include "platform/record/record.hpp"

namespace halvern_types::schema {
struct Component;
class Schema;
}  // namespace halvern_types::schema

namespace halvern_types::block::coinbase {

struct Coinbase {
  std::vector<uint8_t> memo;
  transaction::outputs::Outputs outputs;

  static constexpr std::string_view kName = "Coinbase";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("memo", self.memo);
    v("outputs", self.outputs);
  }
  friend bool operator==(const Coinbase&, const Coinbase&) = default;

  // The coinbase txid of a block: the hash of merkle root (32) ‖ mainchain block hash (32, in
  // mainchain internal order) ‖ optional parent (00, or 01 and 32 bytes): 65 or 97 bytes. The
  // coinbase's own fields enter only through the merkle root.
  static hashes::CoinbaseTxid compute_txid(const hashes::MerkleRoot& merkle_root,
                                           const platform::bitcoin::BlockHash& prev_main_hash,
                                           const std::optional<hashes::BlockHash>& prev_side_hash);

  // "Coinbase { memo: [1, 2], outputs: Outputs([...]) }".
  std::string debug_string() const;
};

// What `Coinbase::compute_txid` hashes.
struct HashComponents {
  hashes::MerkleRoot merkle_root;
  platform::bitcoin::BlockHash prev_main_hash;
  std::optional<hashes::BlockHash> prev_side_hash;

  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("merkle_root", self.merkle_root);
    v("prev_main_hash", self.prev_main_hash, util::MainchainHash{});
    v("prev_side_hash", self.prev_side_hash);
  }
};

// OpenAPI: "Coinbase".
schema::Component describe(std::type_identity<Coinbase>);

}  // namespace halvern_types::block::coinbase
