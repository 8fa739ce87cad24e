// Mainchain blocks: the 80-byte header with its double-SHA-256 hash, and the decoding of a
// whole block (header, CompactSize transaction count, transactions).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/bitcoin/hashes.hpp"
#include "platform/bitcoin/merkle.hpp"
#include "platform/bitcoin/transaction.hpp"
#include "platform/codec/codec.hpp"

namespace platform::bitcoin {

struct BlockHeader {
  int32_t version = 0;
  BlockHash prev_blockhash;  // all zero for the first block
  MerkleRoot merkle_root;
  uint32_t time = 0;
  uint32_t bits = 0;
  uint32_t nonce = 0;

  static constexpr size_t kSize = 80;

  // Double SHA-256 of the 80 header bytes.
  BlockHash block_hash() const;

  template <codec::ByteSink S>
  void encode(codec::Writer<S>& w) const {
    w.template le<int32_t>(version);
    prev_blockhash.encode(w);
    merkle_root.encode(w);
    w.template le<uint32_t>(time);
    w.template le<uint32_t>(bits);
    w.template le<uint32_t>(nonce);
  }
  static BlockHeader decode(codec::Reader& r);

  friend bool operator==(const BlockHeader&, const BlockHeader&) = default;
};

struct Block {
  BlockHeader header;
  std::vector<Transaction> txdata;

  BlockHash block_hash() const { return header.block_hash(); }

  template <codec::ByteSink S>
  void encode(codec::Writer<S>& w) const {
    header.encode(w);
    write_compact_size(w, txdata.size());
    for (const Transaction& tx : txdata) tx.encode(w);
  }
  // Throws codec::DecodeError for truncated or malformed input.
  static Block decode(codec::Reader& r);

  // The Merkle tree of the transactions' txids.
  MerkleComputation compute_merkle_root() const;
  // Whether the block has transactions, their tree is not mutated and its root is the
  // header's: only then are these the transactions that the header (and its hash) commits to.
  bool check_merkle_root() const;

  friend bool operator==(const Block&, const Block&) = default;
};

}  // namespace platform::bitcoin
