/*
 * Checks the archive through its typed getters and through the raw bytes beneath them: what a new
 * environment is seeded with, what a second open leaves alone, which stored versions are accepted
 * and which error each failing lookup raises. Fixture tests add blocks inside a write transaction
 * and read them back through the same one, so they commit only when another transaction must see
 * the result. Raw records are fetched by database name and key, bypassing the typed getters, so a
 * change of stored format shows up even where writing and reading still agree with each other.
 */
#include "lib/archive/archive.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "lib/archive/test_support.hpp"
#include "lib/types/version.hpp"
#include "platform/record/storage.hpp"

namespace halvern::archive {
namespace {

using platform::codec::Bytes;
using testing::ArchiveTest;
using testing::error_of;
using testing::main_hash;
using testing::side_header;
using util::db::testing::TempEnv;

// The stored bytes of `key` in database `name`, read in a new write transaction.
std::optional<Bytes> raw_value(const platform::lmdb::Env& env, std::string_view name,
                               const Bytes& key) {
  // LMDB allows one write transaction at a time, so a caller must have ended its own before asking
  // for a raw value. This one is never committed.
  auto txn = env.begin_write();
  auto db = txn.create_db(name);
  auto found = txn.get(db, key);
  if (!found) return std::nullopt;
  // Copied out because memory that LMDB hands back is valid only while the transaction lives, and
  // it ends on return.
  return Bytes(found->begin(), found->end());
}

// Goes through the archive's own key encoding, because the stored key is longer than the 32 bytes
// that a bare hash would give.
Bytes main_key(const MainBlockHash& hash) {
  const auto key = encoding::MainHash::encode(hash);
  return Bytes(key.begin(), key.end());
}

// Adds no blocks of its own, so each test starts from what opening alone has written.
class FreshArchive : public ArchiveTest {};

TEST_F(FreshArchive, HoldsTheVersionAndTheSeeds) {
  EXPECT_EQ(raw_value(env(), "archive_version", {0x69}),
            platform::record::to_bytes(types::VERSION));
  // The roots' child set: an empty set (a zero count) under the 40-byte all-zero hash key.
  EXPECT_EQ(raw_value(env(), "main_successors", main_key(MainBlockHash())), Bytes(8, 0));
  // A bare 32-byte zero key must miss: the seed is found only under the encoded key.
  EXPECT_EQ(raw_value(env(), "main_successors", Bytes(32, 0)), std::nullopt);
  // The parentless blocks' set under the absent key, the single byte 0.
  EXPECT_EQ(raw_value(env(), "successors", {0}), Bytes(8, 0));
  // Zero work, no header info: 41 bytes.
  Bytes tip{32, 0, 0, 0, 0, 0, 0, 0};
  // Pads the eight bytes above with 33 zeros, 41 in total.
  tip.resize(41, 0);
  EXPECT_EQ(raw_value(env(), "mainchain_tip", {0x69}), tip);

  auto txn = read();
  // The children of an unknown mainchain hash raise an error, so an empty answer here shows that
  // the all-zero hash was really seeded.
  EXPECT_TRUE(archive_.get_main_successors(txn, MainBlockHash()).empty());
  EXPECT_TRUE(archive_.get_successors(txn, std::nullopt).empty());
  EXPECT_EQ(archive_.side_tips().best_side_tip(txn), std::nullopt);
}

// The second open meets sets that already have members. Seeding them again as empty would lose
// both root and genesis.
TEST_F(FreshArchive, ReopeningKeepsTheSeededSetsMembers) {
  auto txn = write();
  const MainBlockHash root = add_main(txn, 1, MainBlockHash());
  const BlockHash genesis = add_header(txn, side_header(std::nullopt, root));
  // Committed because the read transaction further down is a separate one and sees only committed
  // data.
  txn.commit();

  const Archive reopened = Archive::open(env());
  auto read_txn = read();
  EXPECT_EQ(reopened.get_main_successors(read_txn, MainBlockHash()), MainHashSet{root});
  EXPECT_EQ(reopened.get_successors(read_txn, std::nullopt), std::set<BlockHash>{genesis});
}

// Probes the limit from both sides: 0.17.9 is refused and 0.18.0 accepted. A later version such as
// 1.0.0 passes too, so only the lower end is bounded.
TEST(ArchiveVersion, RefusesVersionsBelow018AndKeepsOthers) {
  const struct {
    halvern_types::Version stored;
    bool accepted;
  } cases[] = {{{0, 17, 9}, false}, {{0, 0, 0}, false}, {{0, 18, 0}, true}, {{1, 0, 0}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.to_string());
    // A new environment for each case keeps the version stored by one case out of the next.
    TempEnv temp;
    {
      // The version is planted before any archive has opened this environment, and the enclosing
      // block ends the transaction before open runs.
      auto txn = temp.env().begin_write();
      auto db = txn.create_db("archive_version");
      txn.put(db, Bytes{0x69}, platform::record::to_bytes(c.stored));
      txn.commit();
    }
    if (c.accepted) {
      Archive::open(temp.env());
      // An accepted version keeps its stored bytes; opening does not overwrite it with the current
      // one.
      EXPECT_EQ(raw_value(temp.env(), "archive_version", {0x69}),
                platform::record::to_bytes(c.stored));
    } else {
      auto e = error_of([&] { Archive::open(temp.env()); });
      ASSERT_TRUE(e);
      EXPECT_EQ(e->kind(), Error::Kind::IncompatibleVersion);
      // Opens the same environment a second time, so this also shows that the refusal repeats.
      EXPECT_EQ(testing::chain_of([&] { Archive::open(temp.env()); }),
                "Incompatible DB version (" + c.stored.to_string() + "). Please clear the DB (`" +
                    temp.dir().string() + "`) and re-sync");
      // Nothing of the failed run was committed.
      EXPECT_EQ(raw_value(temp.env(), "mainchain_tip", {0x69}), std::nullopt);
    }
  }
}

TEST(ArchiveOpen, AnEnvironmentWithoutRoomForTheDatabasesIsAnEnvError) {
  TempEnv temp(uint64_t{1} << 24, 5);
  auto e = error_of([&] { Archive::open(temp.env()); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), Error::Kind::DbEnv);
  const std::string chain = testing::chain_of([&] { Archive::open(temp.env()); });
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The name of the database that failed follows the backtick and is left open.
  EXPECT_EQ(chain.rfind("Database env error: Failed to create db `", 0), 0u) << chain;
}

class Getters : public ArchiveTest {};

TEST_F(Getters, MissingRecordsNameTheirKey) {
  auto txn = write();
  const MainBlockHash root = add_main(txn, 1, MainBlockHash());
  const BlockHash block = add_header(txn, side_header(std::nullopt, root));
  // Built only for its hash; the header itself is never stored.
  const BlockHash unknown = side_header(std::nullopt, root, 99).hash();
  const MainBlockHash unknown_main = main_hash(99);

  // In these lookups absence is an ordinary answer: false, nullopt or an empty collection. The
  // successors and BMM results of block are empty because it has no children and root had no
  // mainchain child to judge it against.
  EXPECT_FALSE(archive_.contains_body(txn, block));
  EXPECT_EQ(archive_.try_get_body(txn, block), std::nullopt);
  EXPECT_TRUE(archive_.get_tx_inclusions(txn, halvern_types::hashes::Txid()).empty());
  EXPECT_TRUE(archive_.get_successors(txn, block).empty());
  EXPECT_TRUE(archive_.get_bmm_results(txn, block).empty());
  EXPECT_EQ(archive_.try_get_total_work(txn, unknown_main), std::nullopt);
  EXPECT_EQ(archive_.get_total_work(txn, root), 1);
  EXPECT_EQ(archive_.get_main_height(txn, root), 0u);

  // Each case pairs a call with the kind and exact text it must raise. Lookups of derived records
  // use block, whose header exists, so it is the record that is missing and not the block.
  const struct {
    std::function<void()> call;
    Error::Kind kind;
    std::string text;
  } cases[] = {
      {[&] { archive_.get_header(txn, unknown); }, Error::Kind::NoHeader,
       "no header with hash " + unknown.to_string()},
      {[&] { archive_.get_height(txn, unknown); }, Error::Kind::NoHeight,
       "no height info for block hash " + unknown.to_string()},
      {[&] { archive_.get_body(txn, block); }, Error::Kind::NoBody,
       "no block body with hash " + block.to_string()},
      {[&] { archive_.get_accumulator(txn, block); }, Error::Kind::NoAccumulator,
       "no accumulator for block " + block.to_string()},
      {[&] { archive_.get_successors(txn, unknown); }, Error::Kind::NoBlockHash,
       "unknown block hash: " + unknown.to_string()},
      {[&] { archive_.get_bmm_result(txn, block, root); }, Error::Kind::NoBmmResult,
       "no BMM result with block " + block.to_string()},
      {[&] { archive_.get_main_header_info(txn, unknown_main); }, Error::Kind::NoMainHeaderInfo,
       "no mainchain header info for block hash " + unknown_main.to_string()},
      {[&] { archive_.get_main_block_info(txn, unknown_main); }, Error::Kind::NoMainBlockInfo,
       "no mainchain block info for block hash " + unknown_main.to_string()},
      {[&] { archive_.get_main_height(txn, unknown_main); }, Error::Kind::NoMainHeight,
       "no height info for mainchain block hash " + unknown_main.to_string()},
      {[&] { archive_.get_main_successors(txn, unknown_main); }, Error::Kind::NoMainBlockHash,
       "unknown mainchain block hash: " + unknown_main.to_string()},
      {[&] { archive_.get_main_game_data(txn, root); }, Error::Kind::NoMainGameData,
       "no L1 game data for block hash " + root.to_string()},
      // Total work is written with the header info: a block without one has neither.
      {[&] { archive_.get_total_work(txn, unknown_main); }, Error::Kind::NoMainHeaderInfo,
       "no mainchain header info for block hash " + unknown_main.to_string()},
  };
  for (const auto& c : cases) {
    auto e = error_of(c.call);
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(e->kind(), c.kind) << c.text;
    EXPECT_EQ(e->text(), c.text);
  }
}

TEST_F(Getters, AnUndecodableRecordIsAStorageError) {
  auto txn = write();
  const MainBlockHash hash = main_hash(5);
  // Two bytes do not decode as a height. The record is present but unreadable, which has to be
  // told apart from a missing one, reported as NoMainHeight.
  txn.put(txn.create_db("main_hash_to_height"), main_key(hash), Bytes{1, 2});
  auto e = error_of([&] { archive_.get_main_height(txn, hash); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), Error::Kind::Db);
  EXPECT_EQ(e->text().rfind("Failed to read from db `main_hash_to_height`", 0), 0u) << e->text();
}

TEST_F(Getters, GameDataAndAccumulatorsRoundTrip) {
  auto txn = write();
  const MainBlockHash root = add_main(txn, 1, MainBlockHash());
  const game::MainGameData data{.n_tx = 3, .entries = {Bytes{1, 2, 3}}, .bmm_bid = 500};
  archive_.put_main_game_data(txn, root, data);
  EXPECT_EQ(archive_.get_main_game_data(txn, root), data);
  const BlockHash block = add_header(txn, side_header(std::nullopt, root));
  archive_.put_accumulator(txn, block, Accumulator());
  // A missing accumulator would throw, so getting one with zero leaves shows that even an empty
  // accumulator is stored as a record.
  EXPECT_EQ(archive_.get_accumulator(txn, block).num_leaves(), 0u);
}

}  // namespace
}  // namespace halvern::archive
