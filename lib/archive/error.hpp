// The archive's error: every fallible archive operation reports it. Variants that only pass a
// lower error on (`Db`, `SideTips`) are transparent: they show the held error's text and are
// thrown nested over it, so a rendered cause chain shows that text once and continues with the
// held error's own cause. `DbEnv`, `DbWrite` and `FetchMainGameData` are thrown nested over
// their cause. Sidechain hashes show as hex in stored order, mainchain hashes reversed.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/archive/encoding.hpp"
#include "platform/error/error.hpp"
#include "types/hashes.hpp"
#include "types/version.hpp"

namespace halvern::archive::error {

using halvern_types::hashes::BlockHash;

class Error : public platform::Error {
 public:
  enum class Kind {
    Db,                   // transparent over the storage error
    DbEnv,                // the environment failed; thrown nested over its error
    DbWrite,              // a write failed; thrown nested over its error
    IncompatibleVersion,  // the stored version is not this node's
    InvalidMerkleRoot,
    InvalidPrevSideHash,
    NoAccumulator,
    NoAncestor,
    NoMainAncestor,
    NoBlockHash,
    NoBmmResult,
    NoBody,
    NoDepositsInfo,
    NoHeader,
    NoHeight,
    NoMainBlockHash,
    NoMainGameData,
    FetchMainGameData,    // the L1 block could not be read; thrown nested over the fetch's error
    NoMainBlockInfo,
    NoMainHeaderInfo,
    NoMainHeight,
    SideTips,             // transparent over the side tips' error
    ConflictingBody,      // a different body is already stored for the block
  };

  // Transparent wrappers: to be thrown nested over `inner`.
  static Error db(const platform::Error& inner);
  static Error side_tips(const platform::Error& inner);
  // To be thrown nested over the environment's error.
  static Error db_env();
  static Error db_write();
  static Error incompatible_version(halvern_types::Version version, std::filesystem::path db_path);
  static Error invalid_merkle_root();
  static Error invalid_prev_side_hash();
  static Error no_accumulator(const BlockHash& block_hash);
  static Error no_ancestor(const BlockHash& block_hash, uint32_t depth);
  static Error no_main_ancestor(const MainBlockHash& block_hash, uint32_t depth);
  static Error no_block_hash(const BlockHash& block_hash);
  static Error no_bmm_result(const BlockHash& block_hash);
  static Error no_body(const BlockHash& block_hash);
  static Error no_deposits_info(const MainBlockHash& block_hash);
  static Error no_header(const BlockHash& block_hash);
  static Error no_height(const BlockHash& block_hash);
  static Error no_main_block_hash(const MainBlockHash& block_hash);
  static Error no_main_game_data(const MainBlockHash& block_hash);
  // To be thrown nested over the L1 fetch's error (`halvern::game::FetchError`).
  static Error fetch_main_game_data(const MainBlockHash& block_hash);
  static Error no_main_block_info(const MainBlockHash& block_hash);
  static Error no_main_header_info(const MainBlockHash& block_hash);
  static Error no_main_height(const MainBlockHash& block_hash);
  // A body for a block that already has a different one: a stored body is never replaced.
  static Error conflicting_body(const BlockHash& block_hash);

  Kind kind() const noexcept { return kind_; }
  // The sidechain block the variant names (NoAccumulator, NoAncestor, NoBlockHash, NoBmmResult,
  // NoBody, NoHeader, NoHeight, ConflictingBody); all zero otherwise.
  const BlockHash& block_hash() const noexcept { return block_hash_; }
  // The mainchain block the variant names (NoMain*, NoDepositsInfo, FetchMainGameData); all
  // zero otherwise.
  const MainBlockHash& main_block_hash() const noexcept { return main_block_hash_; }
  // NoAncestor and NoMainAncestor: the requested distance; 0 otherwise.
  uint32_t depth() const noexcept { return depth_; }
  // IncompatibleVersion: the stored version and the environment's directory.
  const halvern_types::Version& version() const noexcept { return version_; }
  const std::filesystem::path& db_path() const noexcept { return db_path_; }

 private:
  // The variant's text, its pattern filled with `values`.
  Error(Kind kind, std::initializer_list<std::string_view> values);
  static Error naming(Kind kind, const BlockHash& block_hash);
  static Error naming(Kind kind, const MainBlockHash& block_hash);
  Error(Kind kind, Transparent, std::string inner_text)
      : platform::Error(Transparent{}, std::move(inner_text)), kind_(kind) {}

  Kind kind_;
  BlockHash block_hash_;
  MainBlockHash main_block_hash_;
  uint32_t depth_ = 0;
  halvern_types::Version version_;
  std::filesystem::path db_path_;
};

// Transparent wrappers are thrown with platform::rethrow_transparent.
using platform::rethrow_transparent;

}  // namespace halvern::archive::error

namespace halvern::archive {
using error::Error;
}  // namespace halvern::archive
