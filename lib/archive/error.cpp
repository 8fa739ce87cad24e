#include "lib/archive/error.hpp"

#include <fmt/format.h>

namespace halvern::archive::error {

Error Error::db(const platform::Error& inner) {
  return Error(Kind::Db, Transparent{}, inner.text());
}

Error Error::side_tips(const platform::Error& inner) {
  return Error(Kind::SideTips, Transparent{}, inner.text());
}

Error Error::db_env() { return Error(Kind::DbEnv, "Database env error"); }

Error Error::db_write() { return Error(Kind::DbWrite, "Database write error"); }

Error Error::incompatible_version(halvern_types::Version version, std::filesystem::path db_path) {
  Error e(Kind::IncompatibleVersion,
          fmt::format("Incompatible DB version ({}). Please clear the DB (`{}`) and re-sync",
                      version.to_string(), db_path.string()));
  e.version_ = version;
  e.db_path_ = std::move(db_path);
  return e;
}

Error Error::invalid_merkle_root() { return Error(Kind::InvalidMerkleRoot, "invalid merkle root"); }

Error Error::invalid_prev_side_hash() {
  return Error(Kind::InvalidPrevSideHash, "invalid previous side hash");
}

Error Error::naming(Kind kind, std::string_view format, const BlockHash& block_hash) {
  Error e(kind, fmt::format(fmt::runtime(format), block_hash.to_string()));
  e.block_hash_ = block_hash;
  return e;
}

Error Error::naming(Kind kind, std::string_view format, const MainBlockHash& block_hash) {
  Error e(kind, fmt::format(fmt::runtime(format), block_hash.to_string()));
  e.main_block_hash_ = block_hash;
  return e;
}

Error Error::no_accumulator(const BlockHash& block_hash) {
  return naming(Kind::NoAccumulator, "no accumulator for block {}", block_hash);
}

Error Error::no_block_hash(const BlockHash& block_hash) {
  return naming(Kind::NoBlockHash, "unknown block hash: {}", block_hash);
}

Error Error::no_bmm_result(const BlockHash& block_hash) {
  return naming(Kind::NoBmmResult, "no BMM result with block {}", block_hash);
}

Error Error::no_body(const BlockHash& block_hash) {
  return naming(Kind::NoBody, "no block body with hash {}", block_hash);
}

Error Error::no_header(const BlockHash& block_hash) {
  return naming(Kind::NoHeader, "no header with hash {}", block_hash);
}

Error Error::no_height(const BlockHash& block_hash) {
  return naming(Kind::NoHeight, "no height info for block hash {}", block_hash);
}

Error Error::conflicting_body(const BlockHash& block_hash) {
  return naming(Kind::ConflictingBody, "a different body is already stored for block {}",
                block_hash);
}

Error Error::no_deposits_info(const MainBlockHash& block_hash) {
  return naming(Kind::NoDepositsInfo, "no deposits info for block {}", block_hash);
}

Error Error::no_main_block_hash(const MainBlockHash& block_hash) {
  return naming(Kind::NoMainBlockHash, "unknown mainchain block hash: {}", block_hash);
}

Error Error::no_main_game_data(const MainBlockHash& block_hash) {
  return naming(Kind::NoMainGameData, "no L1 game data for block hash {}", block_hash);
}

Error Error::fetch_main_game_data(const MainBlockHash& block_hash) {
  return naming(Kind::FetchMainGameData, "cannot read L1 block {} for the game", block_hash);
}

Error Error::no_main_block_info(const MainBlockHash& block_hash) {
  return naming(Kind::NoMainBlockInfo, "no mainchain block info for block hash {}", block_hash);
}

Error Error::no_main_header_info(const MainBlockHash& block_hash) {
  return naming(Kind::NoMainHeaderInfo, "no mainchain header info for block hash {}", block_hash);
}

Error Error::no_main_height(const MainBlockHash& block_hash) {
  return naming(Kind::NoMainHeight, "no height info for mainchain block hash {}", block_hash);
}

Error Error::no_ancestor(const BlockHash& block_hash, uint32_t depth) {
  Error e(Kind::NoAncestor,
          fmt::format("no ancestor with depth {} for block {}", depth, block_hash.to_string()));
  e.block_hash_ = block_hash;
  e.depth_ = depth;
  return e;
}

Error Error::no_main_ancestor(const MainBlockHash& block_hash, uint32_t depth) {
  Error e(Kind::NoMainAncestor, fmt::format("no mainchain ancestor with depth {} for block {}",
                                            depth, block_hash.to_string()));
  e.main_block_hash_ = block_hash;
  e.depth_ = depth;
  return e;
}

}  // namespace halvern::archive::error
