#include "types/block.hpp"

#include "types/schema.hpp"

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
  return out + "], producer: " + byte_list(producer) + ", game_hash: " + byte_list(game_hash) +
         " }";
}

schema::Component describe(std::type_identity<Header>) {
  schema::Schema roots = schema::array(schema::ref<NodeHash>());
  roots.describe("Utreexo roots");
  schema::Schema producer = schema::array(schema::integer<uint8_t>());
  producer.describe(
      "Quorvel: the account key (BIP340 x-only) of this block's producer. A block bonus this block "
      "earns is\n"
      "credited to that game account.");
  schema::Schema game_hash = schema::array(schema::integer<uint8_t>());
  game_hash.describe(
      "Quorvel: hash of the game state after this block has processed its L1 batches. All zero "
      "while the game is\n"
      "off.");
  return {"Header",
          schema::object()
              .property("merkle_root", schema::ref<hashes::MerkleRoot>())
              .property("prev_side_hash",
                        schema::one_of({schema::null(), schema::ref<hashes::BlockHash>()}), false)
              .property("prev_main_hash", schema::ref<schema::BitcoinBlockHash>())
              .property("roots", std::move(roots))
              .property("producer", std::move(producer), false)
              .property("game_hash", std::move(game_hash), false),
          schema::nested_of<hashes::MerkleRoot, hashes::BlockHash, schema::BitcoinBlockHash,
                            NodeHash>()};
}

schema::Component describe(std::type_identity<Block>) {
  return {"Block",
          schema::object()
              .property("header", schema::ref<Header>())
              .property("body", schema::ref<body::Body>()),
          schema::nested_of<Header, body::Body>()};
}

}  // namespace halvern_types::block
