/*
 * Opens the archive's databases and answers lookups of single records by hash. Opening does all
 * its work in one write transaction, checks the stored version before creating the other
 * databases, and seeds the entries that later reads rely on. The lookups then read through
 * whatever transaction the caller passes in: the `try_get_` form does the database read, and the
 * `get_` form calls it and turns absence into an error. The raw skip-list reader at the centre
 * serves the ancestry queries and reports failures as database errors instead.
 */
#include "lib/archive/archive.hpp"

#include "lib/archive/conversions.hpp"
#include "lib/types/version.hpp"
#include "lib/util/db/txn.hpp"
#include "lib/util/db/version.hpp"

namespace halvern::archive {

namespace {

using conversions::db;
using util::db::UnitKey;

}  // namespace

// The lambdas only define steps; they run when the braced list is evaluated, and they share `txn`.
// The commit comes after all of them, so an exception from any step leaves nothing stored.
// Designated initialisers must follow the field order of `Dbs`, so a new database takes the same
// place in both.
Archive Archive::open(const platform::lmdb::Env& env) {
  // One factory serves two failures: no write transaction, and a database that can't be created.
  constexpr auto db_env = [] { return Error::db_env(); };
  platform::lmdb::WriteTxn txn = util::db::begin_write(env, db_env);
  // `std::type_identity` passes the database type as an ordinary argument, so `D` is deduced.
  // Callers take it from the field in `Dbs`, which keeps the key and value codecs in step with the
  // declaration.
  auto create = [&]<class D>(std::type_identity<D>, std::string_view name) {
    return platform::converted<platform::lmdb::Error>([&] { return D::create(txn, name); }, db_env);
  };
  // `archive_version` is the first initialiser, so an archive of an incompatible version is
  // refused before the other databases are created.
  auto versioned = [&] {
    auto version = create(std::type_identity<decltype(Dbs::archive_version)>{}, "archive_version");
    try {
      // With the minimum at 0.18.0, a stored 0.17.9 is refused and a stored 1.0.0 is accepted.
      db([&] { util::db::check_version(version, txn, types::VERSION, kMinimumVersion); });
    } catch (const util::db::IncompatibleVersion& e) {
      // Rebuilds the version from its three numbers as the archive's own error, keeping the path
      // of the database.
      throw Error::incompatible_version(
          halvern_types::Version{e.major_version(), e.minor_version(), e.patch_version()},
          e.db_path());
    }
    return version;
  };
  auto seeded_main_successors = [&] {
    auto successors =
        create(std::type_identity<decltype(Dbs::main_successors)>{}, "main_successors");
    db([&] {
      // The check matters on reopening: an unconditional put would replace the recorded mainchain
      // roots with an empty set.
      if (!successors.contains(txn, MainBlockHash())) successors.put(txn, MainBlockHash(), {});
    });
    return successors;
  };
  // The side tips create their own storage in the same transaction, so it is committed or dropped
  // with the rest. Their failures keep a separate error type.
  auto created_side_tips = [&] {
    return conversions::side_tips_op<side_tips::error::Create>(side_tips::error::Error::create(),
                                                               [&] { return side_tips::SideTips::create(txn); });
  };
  // The absent parent is a real key here, holding the blocks without parent. `get_successors`
  // treats its absence as fatal, so it must exist before any read; the check again preserves
  // children already recorded.
  auto seeded_successors = [&] {
    auto successors = create(std::type_identity<decltype(Dbs::successors)>{}, "successors");
    db([&] {
      if (!successors.contains(txn, std::nullopt)) successors.put(txn, std::nullopt, {});
    });
    return successors;
  };
  // A braced list runs its initialisers in order: this is the creation order.
  Archive archive(Dbs{
      .archive_version = versioned(),
      .accumulators = create(std::type_identity<decltype(Dbs::accumulators)>{}, "accumulators"),
      .hash_to_height =
          create(std::type_identity<decltype(Dbs::hash_to_height)>{}, "hash_to_height"),
      .bmm_results = create(std::type_identity<decltype(Dbs::bmm_results)>{}, "bmm_results"),
      .bodies = create(std::type_identity<decltype(Dbs::bodies)>{}, "bodies"),
      .exponential_ancestors = create(std::type_identity<decltype(Dbs::exponential_ancestors)>{},
                                      "exponential_ancestors"),
      .exponential_main_ancestors =
          create(std::type_identity<decltype(Dbs::exponential_main_ancestors)>{},
                 "exponential_main_ancestors"),
      .headers = create(std::type_identity<decltype(Dbs::headers)>{}, "headers"),
      .invalid_blocks =
          create(std::type_identity<decltype(Dbs::invalid_blocks)>{}, "invalid_blocks"),
      .main_hash_to_height =
          create(std::type_identity<decltype(Dbs::main_hash_to_height)>{}, "main_hash_to_height"),
      .main_block_infos =
          create(std::type_identity<decltype(Dbs::main_block_infos)>{}, "main_block_infos"),
      .main_game_data =
          create(std::type_identity<decltype(Dbs::main_game_data)>{}, "main_game_data"),
      .main_header_infos =
          create(std::type_identity<decltype(Dbs::main_header_infos)>{}, "main_header_infos"),
      .main_successors = seeded_main_successors(),
      .side_tips = created_side_tips(),
      .successors = seeded_successors(),
      .total_work = create(std::type_identity<decltype(Dbs::total_work)>{}, "total_work"),
      .txid_to_inclusions =
          create(std::type_identity<decltype(Dbs::txid_to_inclusions)>{}, "txid_to_inclusions"),
  });
  // LMDB handles opened in a write transaction become usable by other transactions only once it
  // commits, so the archive is returned after this step.
  util::db::commit(txn, [] { return Error::db_write(); });
  return archive;
}

// Reads one element without decoding the list: the count takes 8 bytes, so element 3 of size 32
// starts at byte 8 + 3 * 32 = 104. The view points into LMDB's own memory, so it must be used or
// copied before the transaction ends or, in a write transaction, before the next write.
platform::codec::ByteView Archive::skip_element(const Txn& txn, const platform::lmdb::Database& db,
                                                platform::codec::ByteView key, uint64_t index,
                                                size_t size) {
  std::optional<platform::codec::ByteView> list;
  try {
    list = txn.get(db, key);
  } catch (...) {
    util::db::throw_wrapped(util::db::Error::read(db, key));
  }
  // An absent list is reported apart from a failed read, though both name the database and the
  // key.
  if (!list) throw util::db::Error::missing(db, key);
  // Declared outside the `try` so that the fatal message below can print it.
  uint64_t count = 0;
  try {
    platform::codec::Reader r(*list);
    count = r.le<uint64_t>();
    // The stored count is checked before any element is touched. A list cut shorter than its count
    // fails to decode and goes to the handler below.
    if (index < count) {
      r.bytes(index * size);
      return r.bytes(size);
    }
  } catch (const platform::codec::DecodeError&) {
    util::db::throw_wrapped(util::db::Error::read(db, key));
  }
  // Reached when the list decodes but is too short, which means the caller asked beyond the
  // block's height. Entry `index` spans 2^(index + 1), so entry 2 is distance 8 and can't exist
  // for a block at height 5. The call doesn't return.
  platform::fatal("a skip list should cover the distance asked for (" + std::to_string(count) +
                  " entries, entry " + std::to_string(index) + " asked for)");
}

// --- Sidechain records ---

Header Archive::get_header(const Txn& txn, const BlockHash& block) const {
  if (auto header = try_get_header(txn, block)) return std::move(*header);
  throw Error::no_header(block);
}

// An absent record is a normal answer here; a failure of the database still throws.
std::optional<Header> Archive::try_get_header(const Txn& txn, const BlockHash& block) const {
  return db([&] { return db_.headers.try_get(txn, block); });
}

// The `if` tests whether a height is present, not its value: a block without parent returns 0 and
// doesn't throw.
uint32_t Archive::get_height(const Txn& txn, const BlockHash& block) const {
  if (auto height = try_get_height(txn, block)) return *height;
  throw Error::no_height(block);
}

std::optional<uint32_t> Archive::try_get_height(const Txn& txn, const BlockHash& block) const {
  return db([&] { return db_.hash_to_height.try_get(txn, block); });
}

// A block can have a header and no body yet, so NoBody doesn't mean that the block is unknown.
Body Archive::get_body(const Txn& txn, const BlockHash& block) const {
  if (auto body = try_get_body(txn, block)) return std::move(*body);
  throw Error::no_body(block);
}

std::optional<Body> Archive::try_get_body(const Txn& txn, const BlockHash& block) const {
  return db([&] { return db_.bodies.try_get(txn, block); });
}

// Looks only for the key, which spares callers from building a body they don't need.
bool Archive::contains_body(const Txn& txn, const BlockHash& block) const {
  return db([&] { return db_.bodies.contains(txn, block); });
}

Accumulator Archive::get_accumulator(const Txn& txn, const BlockHash& block) const {
  if (auto accumulator = try_get_accumulator(txn, block)) return std::move(*accumulator);
  throw Error::no_accumulator(block);
}

std::optional<Accumulator> Archive::try_get_accumulator(const Txn& txn,
                                                        const BlockHash& block) const {
  return db([&] { return db_.accumulators.try_get(txn, block); });
}

// A stored block without children gives an empty set; only a block with no entry throws.
std::set<BlockHash> Archive::get_successors(const Txn& txn,
                                            const std::optional<BlockHash>& block) const {
  if (auto successors = try_get_successors(txn, block)) return std::move(*successors);
  // This test must come before the throw below, which dereferences `block`. `open` seeds the entry
  // of no parent, so its absence means broken storage and not a bad argument.
  if (!block) platform::fatal("Successors to None should always be known");
  throw Error::no_block_hash(*block);
}

std::optional<std::set<BlockHash>> Archive::try_get_successors(
    const Txn& txn, const std::optional<BlockHash>& block) const {
  return db([&] { return db_.successors.try_get(txn, block); });
}

// Absence becomes an empty map, so there is no `try_get_` form and an unknown transaction isn't an
// error.
std::map<BlockHash, uint32_t> Archive::get_tx_inclusions(const Txn& txn, const Txid& txid) const {
  return db([&] { return db_.txid_to_inclusions.try_get(txn, txid); })
      .value_or(std::map<BlockHash, uint32_t>{});
}

BmmResults Archive::get_bmm_results(const Txn& txn, const BlockHash& block) const {
  return db([&] { return db_.bmm_results.try_get(txn, block); }).value_or(BmmResults{});
}

// Loads all results of the block and then picks one. No result means either that the block has no
// record or that its record lacks `main_block`; callers can't tell the two apart.
std::optional<BmmResult> Archive::try_get_bmm_result(const Txn& txn, const BlockHash& block,
                                                     const MainBlockHash& main_block) const {
  const BmmResults results = get_bmm_results(txn, block);
  auto found = results.find(main_block);
  if (found == results.end()) return std::nullopt;
  return found->second;
}

BmmResult Archive::get_bmm_result(const Txn& txn, const BlockHash& block,
                                  const MainBlockHash& main_block) const {
  if (auto result = try_get_bmm_result(txn, block, main_block)) return *result;
  throw Error::no_bmm_result(block);
}

// --- Mainchain records ---

BlockHeaderInfo Archive::get_main_header_info(const Txn& txn, const MainBlockHash& block) const {
  if (auto info = try_get_main_header_info(txn, block)) return *info;
  throw Error::no_main_header_info(block);
}

std::optional<BlockHeaderInfo> Archive::try_get_main_header_info(const Txn& txn,
                                                                 const MainBlockHash& block) const {
  return db([&] { return db_.main_header_infos.try_get(txn, block); });
}

// Block info is stored in a later step than header info, so a block may have a header info and
// still throw here.
BlockInfo Archive::get_main_block_info(const Txn& txn, const MainBlockHash& block) const {
  if (auto info = try_get_main_block_info(txn, block)) return std::move(*info);
  throw Error::no_main_block_info(block);
}

std::optional<BlockInfo> Archive::try_get_main_block_info(const Txn& txn,
                                                          const MainBlockHash& block) const {
  return db([&] { return db_.main_block_infos.try_get(txn, block); });
}

// As with sidechain heights, 0 is a valid result and belongs to a root.
uint32_t Archive::get_main_height(const Txn& txn, const MainBlockHash& block) const {
  if (auto height = try_get_main_height(txn, block)) return *height;
  throw Error::no_main_height(block);
}

std::optional<uint32_t> Archive::try_get_main_height(const Txn& txn,
                                                     const MainBlockHash& block) const {
  return db([&] { return db_.main_hash_to_height.try_get(txn, block); });
}

// The seeded all-zero hash answers with an empty set in a fresh archive, while a hash with no
// entry throws.
MainHashSet Archive::get_main_successors(const Txn& txn, const MainBlockHash& block) const {
  if (auto successors = try_get_main_successors(txn, block)) return std::move(*successors);
  throw Error::no_main_block_hash(block);
}

std::optional<MainHashSet> Archive::try_get_main_successors(const Txn& txn,
                                                            const MainBlockHash& block) const {
  return db([&] { return db_.main_successors.try_get(txn, block); });
}

// Game data is written by a separate call, so it may be absent for a block whose other records
// exist.
game::MainGameData Archive::get_main_game_data(const Txn& txn, const MainBlockHash& block) const {
  if (auto data = try_get_main_game_data(txn, block)) return std::move(*data);
  throw Error::no_main_game_data(block);
}

std::optional<game::MainGameData> Archive::try_get_main_game_data(
    const Txn& txn, const MainBlockHash& block) const {
  return db([&] { return db_.main_game_data.try_get(txn, block); });
}

Work Archive::get_total_work(const Txn& txn, const MainBlockHash& block) const {
  if (auto work = try_get_total_work(txn, block)) return *work;
  // Total work and header info are written together: a block without one has neither.
  throw Error::no_main_header_info(block);
}

std::optional<Work> Archive::try_get_total_work(const Txn& txn, const MainBlockHash& block) const {
  return db([&] { return db_.total_work.try_get(txn, block); });
}

// The presence of the key is the whole answer, as the stored value is a unit. Invalidation removes
// the block's header, so this record is what tells an invalid block from one never seen.
bool Archive::invalidated_block(const Txn& txn, const BlockHash& block) const {
  return db([&] { return db_.invalid_blocks.contains(txn, block); });
}

}  // namespace halvern::archive
