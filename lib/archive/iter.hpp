// Fallible iterators over the archive's ancestries. Each `next()` yields an item, or none at
// the end, or throws the archive's `Error`; after a throw the iterator is not used further. An
// iterator reads through the archive and the transaction it was made with, and must outlive
// neither.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "lib/archive/encoding.hpp"
#include "lib/types/proto/mainchain/block_info.hpp"
#include "platform/lmdb/lmdb.hpp"
#include "types/block.hpp"
#include "types/hashes.hpp"

namespace halvern::archive {

class Archive;

using halvern_types::block::Header;
using halvern_types::hashes::BlockHash;
using types::proto::mainchain::BlockHeaderInfo;

// A sidechain block, then its parent, and so on down to the block without parent; one header
// read per item (a missing header: NoHeader).
class Ancestors {
 public:
  Ancestors(const Archive& archive, const platform::lmdb::Txn& txn, std::optional<BlockHash> start)
      : archive_(&archive), txn_(&txn), next_(std::move(start)) {}

  std::optional<BlockHash> next();
  // Skips `n` items and yields the next one (n + 1 header reads).
  std::optional<BlockHash> nth(uint32_t n);

 private:
  const Archive* archive_;
  const platform::lmdb::Txn* txn_;
  std::optional<BlockHash> next_;
};

// The same walk, yielding each block's header with its hash.
class AncestorHeaders {
 public:
  AncestorHeaders(const Archive& archive, const platform::lmdb::Txn& txn,
                  std::optional<BlockHash> start)
      : archive_(&archive), txn_(&txn), next_(std::move(start)) {}

  std::optional<std::pair<BlockHash, Header>> next();

 private:
  const Archive* archive_;
  const platform::lmdb::Txn* txn_;
  std::optional<BlockHash> next_;
};

// The ancestors of a block from a first height up to the block itself, lowest first, read in
// batches of at most 32 (one skip-list lookup and up to 32 header reads per batch). The
// block's height is read on the first call (missing: NoHeight).
class AncestorsRev {
 public:
  AncestorsRev(const Archive& archive, const platform::lmdb::Txn& txn, const BlockHash& block,
               uint32_t first_height)
      : archive_(&archive), txn_(&txn), block_(block), next_height_(first_height) {}

  std::optional<std::pair<BlockHash, Header>> next();

 private:
  const Archive* archive_;
  const platform::lmdb::Txn* txn_;
  BlockHash block_;
  uint32_t next_height_;
  bool more_ = true;
  std::optional<uint32_t> end_height_;
  std::vector<std::pair<BlockHash, Header>> buffer_;  // highest first; yielded from the back
};

// The hashes that `AncestorsRev` yields whose body is not stored.
class MissingBodies {
 public:
  MissingBodies(const Archive& archive, const platform::lmdb::Txn& txn, const BlockHash& block,
                uint32_t first_height)
      : archive_(&archive), txn_(&txn), inner_(archive, txn, block, first_height) {}

  std::optional<BlockHash> next();

 private:
  const Archive* archive_;
  const platform::lmdb::Txn* txn_;
  AncestorsRev inner_;
};

// The header info of a mainchain block, then its parent's, and so on; ends after the root (or
// at once for the all-zero hash). A missing header info: NoMainHeaderInfo.
class MainAncestorHeaderInfos {
 public:
  MainAncestorHeaderInfos(const Archive& archive, const platform::lmdb::Txn& txn,
                          const MainBlockHash& start)
      : archive_(&archive), txn_(&txn), next_(start) {}

  std::optional<BlockHeaderInfo> next();

 private:
  const Archive* archive_;
  const platform::lmdb::Txn* txn_;
  MainBlockHash next_;
};

namespace mainchain_ancestors_rev {

// The header infos of the blocks at heights start, start + 1, ..., end on a mainchain block's
// line (end = the block's own `height` field), oldest first, at most 32 per skip-list lookup.
class Iter {
 public:
  Iter(const Archive& archive, const platform::lmdb::Txn& txn, const MainBlockHash& block,
       uint32_t start_height)
      : archive_(&archive), txn_(&txn), block_(block), next_height_(start_height) {}

  std::optional<BlockHeaderInfo> next();

 private:
  const Archive* archive_;
  const platform::lmdb::Txn* txn_;
  MainBlockHash block_;
  uint32_t next_height_;
  bool more_ = true;
  uint32_t end_height_ = 0;
  std::optional<std::vector<BlockHeaderInfo>> buffer_;  // highest first; yielded from the back
};

}  // namespace mainchain_ancestors_rev
}  // namespace halvern::archive
