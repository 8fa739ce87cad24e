// The archive's error: every fallible archive operation reports it. Variants that only pass a
// lower error on (`Db`, `SideTips`) are transparent: they show the held error's text and are
// thrown nested over it, so a rendered cause chain shows that text once and continues with the
// held error's own cause. `DbEnv`, `DbWrite` and `FetchMainGameData` are thrown nested over
// their cause. Sidechain hashes show as hex in stored order, mainchain hashes reversed.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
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
    DbEnv,                // "Database env error"
    DbWrite,              // "Database write error"
    IncompatibleVersion,  // "Incompatible DB version ({}). Please clear the DB (`{}`) and re-sync"
    InvalidMerkleRoot,    // "invalid merkle root"
    InvalidPrevSideHash,  // "invalid previous side hash"
    NoAccumulator,        // "no accumulator for block {}"
    NoAncestor,           // "no ancestor with depth {} for block {}"
    NoMainAncestor,       // "no mainchain ancestor with depth {} for block {}"
    NoBlockHash,          // "unknown block hash: {}"
    NoBmmResult,          // "no BMM result with block {}"
    NoBody,               // "no block body with hash {}"
    NoDepositsInfo,       // "no deposits info for block {}"
    NoHeader,             // "no header with hash {}"
    NoHeight,             // "no height info for block hash {}"
    NoMainBlockHash,      // "unknown mainchain block hash: {}"
    NoMainGameData,       // "no L1 game data for block hash {}"
    FetchMainGameData,    // "cannot read L1 block {} for the game"
    NoMainBlockInfo,      // "no mainchain block info for block hash {}"
    NoMainHeaderInfo,     // "no mainchain header info for block hash {}"
    NoMainHeight,         // "no height info for mainchain block hash {}"
    SideTips,             // transparent over the side tips' error
    ConflictingBody,      // "a different body is already stored for block {}"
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
  Error(Kind kind, std::string text) : platform::Error(std::move(text)), kind_(kind) {}
  static Error naming(Kind kind, std::string_view format, const BlockHash& block_hash);
  static Error naming(Kind kind, std::string_view format, const MainBlockHash& block_hash);
  Error(Kind kind, Transparent, std::string inner_text)
      : platform::Error(Transparent{}, std::move(inner_text)), kind_(kind) {}

  Kind kind_;
  BlockHash block_hash_;
  MainBlockHash main_block_hash_;
  uint32_t depth_ = 0;
  halvern_types::Version version_;
  std::filesystem::path db_path_;
};

// Inside a catch block: throws `outer`, a transparent wrapper of the handled error, nested so
// that a rendered chain shows the handled error's text once and then its cause: over the
// handled error, or over that error's cause when the handled error is itself transparent.
template <class E>
[[noreturn]] void rethrow_transparent(E outer) {
  std::exception_ptr inner = std::current_exception();
  try {
    throw;
  } catch (const platform::Error& handled) {
    auto* nested = dynamic_cast<const std::nested_exception*>(&handled);
    if (handled.transparent() && nested && nested->nested_ptr()) inner = nested->nested_ptr();
  } catch (...) {
  }
  try {
    std::rethrow_exception(inner);
  } catch (...) {
    std::throw_with_nested(std::move(outer));
  }
}

}  // namespace halvern::archive::error

namespace halvern::archive {
using error::Error;
}  // namespace halvern::archive
