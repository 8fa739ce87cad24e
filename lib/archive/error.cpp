/*
 * Builds the archive's errors by pairing each kind's message pattern with the values that fill it.
 * Most factories format through `kErrorTexts` in the first constructor, many of them by way of
 * `naming`, which serves the kinds that carry just one block hash. The two transparent factories
 * bypass the table and take the inner error's text. A factory only returns the error; throwing it,
 * nested where there is a cause, is up to the caller.
 */
#include "lib/archive/error.hpp"

#include "lib/util/db/version.hpp"
#include "platform/error/texts.hpp"

namespace halvern::archive::error {
namespace {

// The transparent variants show their inner error's text instead.
constexpr platform::TextTable<Error::Kind, 23> kErrorTexts({
    {Error::Kind::Db, ""},
    {Error::Kind::DbEnv, "Database env error"},
    {Error::Kind::DbWrite, "Database write error"},
    {Error::Kind::IncompatibleVersion, "{}"},  // the version check's own text
    {Error::Kind::InvalidMerkleRoot, "invalid merkle root"},
    {Error::Kind::InvalidPrevSideHash, "invalid previous side hash"},
    {Error::Kind::NoAccumulator, "no accumulator for block {}"},
    {Error::Kind::NoAncestor, "no ancestor with depth {} for block {}"},
    {Error::Kind::NoMainAncestor, "no mainchain ancestor with depth {} for block {}"},
    {Error::Kind::NoBlockHash, "unknown block hash: {}"},
    {Error::Kind::NoBmmResult, "no BMM result with block {}"},
    {Error::Kind::NoBody, "no block body with hash {}"},
    {Error::Kind::NoDepositsInfo, "no deposits info for block {}"},
    {Error::Kind::NoHeader, "no header with hash {}"},
    {Error::Kind::NoHeight, "no height info for block hash {}"},
    {Error::Kind::NoMainBlockHash, "unknown mainchain block hash: {}"},
    {Error::Kind::NoMainGameData, "no L1 game data for block hash {}"},
    {Error::Kind::FetchMainGameData, "cannot read L1 block {} for the game"},
    {Error::Kind::NoMainBlockInfo, "no mainchain block info for block hash {}"},
    {Error::Kind::NoMainHeaderInfo, "no mainchain header info for block hash {}"},
    {Error::Kind::NoMainHeight, "no height info for mainchain block hash {}"},
    {Error::Kind::SideTips, ""},
    {Error::Kind::ConflictingBody, "a different body is already stored for block {}"},
});

}  // namespace

// The values fill the pattern's placeholders in order, so their number and order must match the
// kind's entry in the table. The views point into the callers' strings, often temporaries that end
// with the construction, so they must not be kept.
Error::Error(Kind kind, std::initializer_list<std::string_view> values)
    : platform::Error(kErrorTexts.format(kind, values)), kind_(kind) {}

// Takes only the text of `inner`, not its cause: the cause stays in the chain only if the result
// is thrown nested while `inner` is being handled.
Error Error::db(const platform::Error& inner) {
  return Error(Kind::Db, Transparent{}, inner.text());
}

Error Error::side_tips(const platform::Error& inner) {
  return Error(Kind::SideTips, Transparent{}, inner.text());
}

Error Error::db_env() { return Error(Kind::DbEnv, {}); }

Error Error::db_write() { return Error(Kind::DbWrite, {}); }

Error Error::incompatible_version(halvern_types::Version version, std::filesystem::path db_path) {
  // Built just for its text, which then fills the bare `{}` pattern, so both errors read the same.
  // It must be given `db_path` before the move below.
  const util::db::IncompatibleVersion stored(version.major, version.minor, version.patch, db_path);
  Error e(Kind::IncompatibleVersion, {stored.text()});
  e.version_ = version;
  e.db_path_ = std::move(db_path);
  return e;
}

Error Error::invalid_merkle_root() { return Error(Kind::InvalidMerkleRoot, {}); }

Error Error::invalid_prev_side_hash() { return Error(Kind::InvalidPrevSideHash, {}); }

// Fills the kind's single placeholder with the hash and records it for `block_hash()`. A kind with
// two placeholders, such as `NoAncestor`, cannot use this and has its own factory.
Error Error::naming(Kind kind, const BlockHash& block_hash) {
  Error e(kind, {block_hash.to_string()});
  e.block_hash_ = block_hash;
  return e;
}

// The hash's type picks the overload, so a mainchain hash lands in `main_block_hash_` and
// `block_hash_` keeps its default.
Error Error::naming(Kind kind, const MainBlockHash& block_hash) {
  Error e(kind, {block_hash.to_string()});
  e.main_block_hash_ = block_hash;
  return e;
}

Error Error::no_accumulator(const BlockHash& block_hash) {
  return naming(Kind::NoAccumulator, block_hash);
}

Error Error::no_block_hash(const BlockHash& block_hash) {
  return naming(Kind::NoBlockHash, block_hash);
}

Error Error::no_bmm_result(const BlockHash& block_hash) {
  return naming(Kind::NoBmmResult, block_hash);
}

Error Error::no_body(const BlockHash& block_hash) { return naming(Kind::NoBody, block_hash); }

Error Error::no_header(const BlockHash& block_hash) { return naming(Kind::NoHeader, block_hash); }

Error Error::no_height(const BlockHash& block_hash) { return naming(Kind::NoHeight, block_hash); }

Error Error::conflicting_body(const BlockHash& block_hash) {
  return naming(Kind::ConflictingBody, block_hash);
}

// The block is a mainchain one although the name does not say so; callers find it in
// `main_block_hash()`.
Error Error::no_deposits_info(const MainBlockHash& block_hash) {
  return naming(Kind::NoDepositsInfo, block_hash);
}

Error Error::no_main_block_hash(const MainBlockHash& block_hash) {
  return naming(Kind::NoMainBlockHash, block_hash);
}

Error Error::no_main_game_data(const MainBlockHash& block_hash) {
  return naming(Kind::NoMainGameData, block_hash);
}

Error Error::fetch_main_game_data(const MainBlockHash& block_hash) {
  return naming(Kind::FetchMainGameData, block_hash);
}

Error Error::no_main_block_info(const MainBlockHash& block_hash) {
  return naming(Kind::NoMainBlockInfo, block_hash);
}

Error Error::no_main_header_info(const MainBlockHash& block_hash) {
  return naming(Kind::NoMainHeaderInfo, block_hash);
}

Error Error::no_main_height(const MainBlockHash& block_hash) {
  return naming(Kind::NoMainHeight, block_hash);
}

Error Error::no_ancestor(const BlockHash& block_hash, uint32_t depth) {
  // The depth comes before the hash, as in the pattern: depth 7 gives "no ancestor with depth 7
  // for block", then the hex.
  Error e(Kind::NoAncestor, {std::to_string(depth), block_hash.to_string()});
  e.block_hash_ = block_hash;
  e.depth_ = depth;
  return e;
}

Error Error::no_main_ancestor(const MainBlockHash& block_hash, uint32_t depth) {
  // Same order as in `no_ancestor`, but the hash goes to the mainchain field. Both kinds share
  // `depth_`, so `kind()` tells which hash field is set.
  Error e(Kind::NoMainAncestor, {std::to_string(depth), block_hash.to_string()});
  e.main_block_hash_ = block_hash;
  e.depth_ = depth;
  return e;
}

}  // namespace halvern::archive::error
