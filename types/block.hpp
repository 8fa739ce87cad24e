// Sidechain blocks: the header that the chain links and hashes, and the block (header and body).
//
// Header encodings: canonical = merkle root (32), parent (00, or 01 and 32 bytes), mainchain
// block hash (32, internal order), roots (u32 count, 32 bytes each, zero unless Some), producer
// (32), game hash (32): 133 + 32·r bytes without a parent; the block hash hashes exactly this.
// Storage = the same order with the mainchain hash as a byte string (u64 length 32) and the
// roots as stored node hashes (u64 count). JSON = {"merkle_root", "prev_side_hash" (null when
// absent), "prev_main_hash" (reversed hex), "roots", "producer" and "game_hash" (32 numbers
// each; zero when absent on reading)}.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/bitcoin/hashes.hpp"
#include "types/block/body.hpp"
#include "types/hashes.hpp"
#include "types/util/mainchain_hash.hpp"
#include "platform/record/record.hpp"
#include "types/util/utreexo_roots.hpp"
#include "types/utreexo.hpp"

namespace halvern_types::schema {
struct Component;
class Schema;
}  // namespace halvern_types::schema

namespace halvern_types::block {

struct Header {
  hashes::MerkleRoot merkle_root;
  std::optional<hashes::BlockHash> prev_side_hash;
  platform::bitcoin::BlockHash prev_main_hash;
  std::vector<NodeHash> roots;
  std::array<uint8_t, 32> producer{};
  std::array<uint8_t, 32> game_hash{};

  static constexpr std::string_view kName = "Header";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("merkle_root", self.merkle_root);
    v("prev_side_hash", self.prev_side_hash);
    v("prev_main_hash", self.prev_main_hash, util::MainchainHash{});
    v("roots", self.roots, util::UtreexoRoots{});
    v("producer", self.producer, platform::record::default_if_missing);
    v("game_hash", self.game_hash, platform::record::default_if_missing);
  }
  friend bool operator==(const Header&, const Header&) = default;

  // The block hash: the hash of the canonical encoding (per-thread hasher).
  hashes::BlockHash hash() const;
  // Coinbase::compute_txid of this header's merkle root, mainchain hash and parent.
  hashes::CoinbaseTxid compute_coinbase_txid() const;

  // "Header { merkle_root: ..., prev_side_hash: Some(...)/None, prev_main_hash: ..., roots:
  // [...], producer: [...], game_hash: [...] }".
  std::string debug_string() const;
};

struct Block {
  Header header;
  body::Body body;

  static constexpr std::string_view kName = "Block";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("header", self.header);
    v("body", self.body);
  }
  friend bool operator==(const Block&, const Block&) = default;

  std::string debug_string() const {
    return "Block { header: " + header.debug_string() + ", body: " + body.debug_string() + " }";
  }
};

// OpenAPI: "Header" and "Block".
schema::Component describe(std::type_identity<Header>);
schema::Component describe(std::type_identity<Block>);

}  // namespace halvern_types::block
