/*
 * Exercises the LMDB wrapper against real environments opened in the fixture's temporary
 * directory. A typical test opens an environment, creates its databases in a committed
 * transaction, writes through one transaction and reads through another to see what the commit or
 * abort left behind. Watcher tests count callbacks around each commit, and thread tests hand a
 * transaction to a second thread and join it before checking the outcome. Misuse is expected to
 * surface as platform::Fatal, library failures as Error with a code and text.
 */
#include "platform/lmdb/lmdb.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/lmdb/test_support.hpp"

namespace platform::lmdb {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;

// The view borrows the characters, so a temporary string may be passed only where the view is used
// up within the same full expression, as in the put calls below.
ByteView bytes(std::string_view s) { return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
// Copies the bytes out of the map, so the result outlives the transaction. This is what allows
// reads through a temporary `env.begin_read()`, which ends with the full expression.
std::string str(ByteView b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }
// Keeps an absent key (nullopt) distinct from a key stored with an empty value (an empty string).
std::optional<std::string> str(std::optional<ByteView> b) {
  if (!b) return std::nullopt;
  return str(*b);
}
std::optional<std::string> key_of(const std::optional<Cursor::Item>& item) {
  if (!item) return std::nullopt;
  return str(item->first);
}

using testing::kNodeFlags;

class LmdbTest : public ::testing::Test {
 protected:
  // The default map is 1 << 22 bytes, 4 MiB. Tests that store more, or that want to hit a limit,
  // pass their own sizes.
  Env open(uint64_t map_size = 1 << 22, unsigned max_dbs = 4) {
    return Env::open(dir_, EnvOptions{.map_size = map_size, .max_dbs = max_dbs, .flags = kNodeFlags});
  }
  // Creates the named databases in one committed transaction.
  std::vector<Database> create(const Env& env, std::initializer_list<std::string_view> names) {
    // The commit is what makes the handles usable in later transactions. They come back in the
    // order of `names`, so callers index them by position.
    auto txn = env.begin_write();
    std::vector<Database> dbs;
    for (auto name : names) dbs.push_back(txn.create_db(name));
    txn.commit();
    return dbs;
  }

  testing::TempDir temp_{"lmdb-test"};
  // Initialised from temp_, so it must stay declared after it.
  const std::filesystem::path& dir_ = temp_.path();
};

TEST_F(LmdbTest, CommitPublishesAndAbortDiscards) {
  Env env = open();
  Database db = create(env, {"a"})[0];

  // A read transaction sees the data as of its beginning, so this one must begin before the write
  // to prove that the later commit does not reach it.
  auto before = env.begin_read();
  {
    auto txn = env.begin_write();
    txn.put(db, bytes("k"), bytes("v1"));
    EXPECT_THAT(str(txn.get(db, bytes("k"))), Optional(std::string("v1")));  // own writes
    EXPECT_EQ(str(env.begin_read().get(db, bytes("k"))), std::nullopt);      // not yet published
    txn.commit();
    EXPECT_FALSE(txn.active());
  }
  EXPECT_EQ(str(before.get(db, bytes("k"))), std::nullopt);  // snapshot taken before the commit
  EXPECT_THAT(str(env.begin_read().get(db, bytes("k"))), Optional(std::string("v1")));

  {
    auto txn = env.begin_write();
    txn.put(db, bytes("k"), bytes("v2"));
    // The first del finds the value put just above, and the second finds nothing because the
    // transaction sees its own delete. The abort undoes both steps, which leaves the committed v1
    // in place.
    EXPECT_TRUE(txn.del(db, bytes("k")));
    EXPECT_FALSE(txn.del(db, bytes("k")));
    txn.abort();
  }
  {
    auto txn = env.begin_write();
    txn.put(db, bytes("k"), bytes("v3"));
  }  // dropped without commit
  EXPECT_THAT(str(env.begin_read().get(db, bytes("k"))), Optional(std::string("v1")));
}

TEST_F(LmdbTest, WatchersRunOnceAfterCommitOfWrittenDatabasesOnly) {
  Env env = open();
  auto dbs = create(env, {"a", "b"});
  // Plain ints suffice because callbacks run on the committing thread, here the test's own. They
  // are declared before the watches that refer to them, so they are destroyed after them.
  int a_calls = 0, b_calls = 0;
  Watch wa = dbs[0].watch([&] { ++a_calls; });
  Watch wb = dbs[1].watch([&] { ++b_calls; });

  auto txn = env.begin_write();
  for (int i = 0; i < 3; ++i) txn.put(dbs[0], bytes("k" + std::to_string(i)), bytes("v"));
  EXPECT_EQ(a_calls, 0);  // nothing before the commit
  txn.commit();
  EXPECT_EQ(a_calls, 1);  // once for three writes
  EXPECT_EQ(b_calls, 0);  // not written

  // The right side runs first and waits for the writer lock, so the previous transaction must
  // already be committed or aborted. Otherwise this thread would wait for itself.
  txn = env.begin_write();
  txn.put(dbs[0], bytes("x"), bytes("v"));
  txn.put(dbs[1], bytes("x"), bytes("v"));
  txn.abort();
  EXPECT_EQ(a_calls, 1);  // aborted: nobody
  EXPECT_EQ(b_calls, 0);

  txn = env.begin_write();
  EXPECT_FALSE(txn.del(dbs[1], bytes("missing")));  // deleting nothing is no change
  EXPECT_TRUE(txn.del(dbs[0], bytes("k0")));
  txn.commit();
  EXPECT_EQ(a_calls, 2);
  EXPECT_EQ(b_calls, 0);

  // A second handle on the same name shares the watchers; a dropped Watch is never called.
  txn = env.begin_write();
  // The watcher was registered through dbs[1], while the write goes through this new handle. The
  // count moving from 0 to 1 shows that both reach the same watcher list.
  Database b_again = txn.create_db("b");
  txn.put(b_again, bytes("y"), bytes("v"));
  txn.commit();
  EXPECT_EQ(b_calls, 1);
  // Assigning an empty Watch drops the old registration, so the next commit leaves b_calls at 1
  // although it writes to the database.
  wb = Watch();
  txn = env.begin_write();
  txn.put(dbs[1], bytes("z"), bytes("v"));
  txn.commit();
  EXPECT_EQ(b_calls, 1);
}

TEST_F(LmdbTest, ClearEmptiesOneDatabaseAndNotifiesItsWatchers) {
  Env env = open();
  auto dbs = create(env, {"a", "b"});
  {
    auto txn = env.begin_write();
    for (std::string_view k : {"1", "2", "3"}) {
      txn.put(dbs[0], bytes(k), bytes("x"));
      txn.put(dbs[1], bytes(k), bytes("y"));
    }
    txn.commit();
  }
  int notified = 0;
  // Registered after the commit that filled the databases, so the single expected call can come
  // only from the clear.
  Watch watch = dbs[0].watch([&] { ++notified; });
  auto txn = env.begin_write();
  txn.clear(dbs[0]);
  EXPECT_EQ(txn.entries(dbs[0]), 0u);
  txn.commit();
  EXPECT_EQ(notified, 1);
  env.sync();
  auto read = env.begin_read();
  EXPECT_EQ(read.entries(dbs[0]), 0u);
  EXPECT_EQ(read.entries(dbs[1]), 3u);
  EXPECT_FALSE(read.get(dbs[0], bytes("1")));
}

TEST_F(LmdbTest, CursorMovesBothWaysAndSeeks) {
  Env env = open();
  Database db = create(env, {"c"})[0];
  auto txn = env.begin_write();
  Cursor empty = txn.cursor(db);
  EXPECT_EQ(empty.first(), std::nullopt);
  EXPECT_EQ(empty.last(), std::nullopt);
  EXPECT_EQ(empty.seek_before(bytes("m")), std::nullopt);
  // Inserted out of order, so the sorted results below come from the database and not from the
  // order of insertion.
  for (auto k : {"d", "b", "f"}) txn.put(db, bytes(k), bytes(std::string("v") + k));

  Cursor c = txn.cursor(db);
  std::vector<std::string> forward, backward;
  for (auto item = c.first(); item; item = c.next()) forward.push_back(str(item->first) + str(item->second));
  for (auto item = c.last(); item; item = c.prev()) backward.push_back(str(item->first));
  EXPECT_THAT(forward, ElementsAre("bvb", "dvd", "fvf"));
  EXPECT_THAT(backward, ElementsAre("f", "d", "b"));

  struct Case {
    std::string key;
    std::optional<std::string> at_or_after, before;
  };
  // Keys d, b and f are stored. An absent key between two of them splits the neighbours: c gives d
  // at or after and b before. At the ends one side is empty: nothing lies before a, and nothing at
  // or after g, where seek_before must still find f. Both seeks share one cursor, so neither may
  // depend on where the last one left it.
  for (const Case& t : std::vector<Case>{{"a", "b", std::nullopt},
                                         {"b", "b", std::nullopt},
                                         {"c", "d", "b"},
                                         {"d", "d", "b"},
                                         {"f", "f", "d"},
                                         {"g", std::nullopt, "f"}}) {
    EXPECT_EQ(key_of(c.seek(bytes(t.key))), t.at_or_after) << t.key;
    EXPECT_EQ(key_of(c.seek_before(bytes(t.key))), t.before) << t.key;
  }
  txn.commit();  // the cursors outlive their write transaction: destroying them is safe
  // The library closes a write transaction's cursors when it ends, so the wrapper has to notice
  // the end and refuse the move instead of passing on a dead cursor.
  EXPECT_THROW(c.first(), platform::Fatal);

  auto read = env.begin_read();
  Cursor rc = read.cursor(db);
  EXPECT_EQ(key_of(rc.last()), "f");
  read.end();  // a read cursor closes after its transaction
}

TEST_F(LmdbTest, IntegerKeysSortNumerically) {
  Env env = open();
  auto txn = env.begin_write();
  Database db = txn.create_db("n", db_flags::kIntegerKey);
  // Chosen so that byte order and numeric order differ. On a little-endian machine 256 is stored
  // as 00 01 00 00 and 2 as 02 00 00 00, so a bytewise comparison would give 65536, 256, 1, 2.
  std::vector<uint32_t> keys = {256, 1, 65536, 2};
  for (uint32_t k : keys) txn.put(db, ByteView(reinterpret_cast<const uint8_t*>(&k), 4), bytes("v"));
  std::vector<uint32_t> order;
  Cursor c = txn.cursor(db);
  for (auto item = c.first(); item; item = c.next()) {
    uint32_t k;
    // Copied rather than read through a cast pointer, since the view is plain bytes with no
    // promise of uint32_t alignment.
    std::memcpy(&k, item->first.data(), 4);
    order.push_back(k);
  }
  EXPECT_THAT(order, ElementsAre(1, 2, 256, 65536));
  uint32_t two = 2, big = 256;
  ByteView vtwo(reinterpret_cast<const uint8_t*>(&two), 4), vbig(reinterpret_cast<const uint8_t*>(&big), 4);
  EXPECT_GT(txn.compare(db, vbig, vtwo), 0);
  EXPECT_LT(txn.compare(db, vtwo, vbig), 0);
  txn.commit();
}

TEST_F(LmdbTest, StatCountsEntriesAndPagesOfTheTransactionsView) {
  Env env = open();
  Database db = create(env, {"a"})[0];
  auto txn = env.begin_write();
  EXPECT_EQ(txn.stat(db).entries, 0u);
  EXPECT_EQ(txn.stat(db).bytes, 0u);
  // Too large to sit inside a leaf page, so it goes to overflow pages. With 4096-byte pages it
  // takes three, 12288 bytes, and the size check below holds only if those pages are counted.
  const std::string big(10000, 'x');
  txn.put(db, bytes("k1"), bytes(big));
  txn.put(db, bytes("k2"), bytes("v"));
  const DbStat stat = txn.stat(db);
  EXPECT_EQ(stat.entries, 2u);
  EXPECT_GE(stat.bytes, big.size());
  txn.abort();
  EXPECT_EQ(env.begin_read().stat(db).entries, 0u);
}

TEST_F(LmdbTest, ReservedValueIsFilledInPlaceAndCountsAsAWrite) {
  // A small value, and one large enough for its room to be prefaulted, over a committed value
  // of the same size so that the room lies in pages the file held before.
  Env env = open(size_t{1} << 25);
  const auto dbs = create(env, {"small", "large"});
  // 5000 bytes stays below the 1 MiB from which reserve faults the room in, and 3 << 20, which is
  // 3 MiB, lies above it, so both paths run.
  for (const auto& [db, size] : {std::pair{dbs[0], size_t{5000}}, std::pair{dbs[1], size_t{3} << 20}}) {
    SCOPED_TRACE(size);
    int notified = 0;
    // Lives across both rounds, so the count is cumulative: 1 after the first commit, 2 after the
    // second.
    Watch watch = db.watch([&] { ++notified; });
    for (uint8_t round = 0; round < 2; ++round) {
      auto txn = env.begin_write();
      txn.put(db, bytes("k"), bytes("old value"));
      std::span<uint8_t> room = txn.reserve(db, bytes("k"), size);
      ASSERT_EQ(room.size(), size);
      // The largest value is 250 + 1 = 251, which fits a byte, so the later comparison needs no
      // wrapping. The pattern is not aligned to pages: offset 4096 holds 80, not 0, so misplaced
      // pages would show. Adding the round tells new bytes from those of the round before.
      for (size_t i = 0; i < room.size(); ++i) room[i] = static_cast<uint8_t>(i % 251 + round);
      txn.commit();
      EXPECT_EQ(notified, round + 1);
      auto read = env.begin_read();
      const auto stored = read.get(db, bytes("k"));
      ASSERT_TRUE(stored.has_value());
      ASSERT_EQ(stored->size(), size);
      for (size_t i = 0; i < stored->size(); ++i) ASSERT_EQ((*stored)[i], i % 251 + round) << i;
    }
  }
}

TEST_F(LmdbTest, WriteMarkChangesOnlyWithWritesToItsDatabase) {
  Env env = open();
  auto dbs = create(env, {"a", "b"});
  auto txn = env.begin_write();
  const uint64_t start = txn.write_mark(dbs[0]);
  EXPECT_EQ(txn.write_mark(dbs[1]), start);
  txn.put(dbs[1], bytes("k"), bytes("v"));
  EXPECT_EQ(txn.write_mark(dbs[0]), start);  // another database's write
  txn.put(dbs[0], bytes("k"), bytes("v"));
  const uint64_t after_put = txn.write_mark(dbs[0]);
  EXPECT_NE(after_put, start);
  EXPECT_FALSE(txn.del(dbs[0], bytes("absent")));  // nothing removed, nothing changed
  EXPECT_EQ(txn.write_mark(dbs[0]), after_put);
  // This returns the database to its earlier content, yet the mark must still move: it tracks
  // changes, not content.
  EXPECT_TRUE(txn.del(dbs[0], bytes("k")));
  EXPECT_NE(txn.write_mark(dbs[0]), after_put);
  const uint64_t last = txn.write_mark(dbs[0]);
  txn.commit();
  // No other transaction, read or write, shows a mark of this one.
  auto read = env.begin_read();
  EXPECT_NE(read.write_mark(dbs[0]), start);
  EXPECT_NE(read.write_mark(dbs[0]), last);
  auto next = env.begin_write();
  EXPECT_NE(next.write_mark(dbs[0]), start);
  EXPECT_NE(next.write_mark(dbs[0]), last);
  EXPECT_NE(next.write_mark(dbs[0]), read.write_mark(dbs[0]));
}

TEST_F(LmdbTest, ReadTransactionsCrossThreads) {
  Env env = open();
  Database db = create(env, {"a"})[0];
  auto w = env.begin_write();
  w.put(db, bytes("k"), bytes("v"));
  w.commit();

  auto first = env.begin_read();
  auto second = env.begin_read();  // two on one thread at once
  std::optional<std::string> seen;
  // The transaction is moved into the closure, and `mutable` lets the body call the non-const
  // end(). The value is copied by str before that call, because the view dies with the
  // transaction. Joining before `seen` is read makes the plain optional free of races.
  std::thread([&, txn = std::move(first)]() mutable {
    seen = str(txn.get(db, bytes("k")));
    txn.end();
  }).join();
  EXPECT_THAT(seen, Optional(std::string("v")));
  EXPECT_THAT(str(second.get(db, bytes("k"))), Optional(std::string("v")));
}

// Reads check that the transaction is still open, whichever way it was ended or handed on: the
// object moved into reads, the one moved from or ended is refused on every read, as is a
// committed write transaction.
TEST_F(LmdbTest, EndedOrMovedFromTransactionRefusesReads) {
  Env env = open();
  Database db = create(env, {"a"})[0];
  auto w = env.begin_write();
  w.put(db, bytes("k"), bytes("v"));
  w.commit();

  auto refused = [&](const Txn& txn, std::string_view why) {
    auto fatal_text = [](auto&& read) -> std::string {
      try {
        read();
      } catch (const platform::Fatal& e) {
        return e.message();
      }
      // Contains none of the expected phrases, so a read that goes through fails the HasSubstr
      // check.
      return "read accepted";
    };
    EXPECT_THAT(fatal_text([&] { txn.get(db, bytes("k")); }), HasSubstr(why));
    EXPECT_THAT(fatal_text([&] { txn.cursor(db); }), HasSubstr(why));
    EXPECT_THAT(fatal_text([&] { txn.entries(db); }), HasSubstr(why));
    EXPECT_THAT(fatal_text([&] { txn.compare(db, bytes("a"), bytes("b")); }), HasSubstr(why));
  };
  refused(w, "after it ended");

  auto first = env.begin_read();
  auto second = std::move(first);
  refused(first, "moved from");  // NOLINT(bugprone-use-after-move): the refusal is the point
  EXPECT_THAT(str(second.get(db, bytes("k"))), Optional(std::string("v")));

  auto third = env.begin_read();
  // The target already holds an open transaction here, unlike the move construction above, so
  // assignment has to end that one before taking over the other.
  third = std::move(second);  // ends third's own transaction, takes over second's
  refused(second, "moved from");  // NOLINT(bugprone-use-after-move)
  EXPECT_THAT(str(third.get(db, bytes("k"))), Optional(std::string("v")));

  third.end();
  refused(third, "after it ended");
}

// Each connection task of the node holds a read transaction of its own; the library's default
// reader table (126) would refuse the 127th.
TEST_F(LmdbTest, ReaderTableHoldsAsManyReadersAsAsked) {
  {
    // The inner scope closes this environment before the same directory is opened again with a
    // larger reader table. The readers are destroyed first, being declared later, and each would
    // otherwise keep the environment open.
    Env small = open();
    EXPECT_EQ(small.max_readers(), 126u);
    std::vector<platform::lmdb::ReadTxn> readers;
    EXPECT_THROW(
        for (int i = 0; i < 200; ++i) readers.push_back(small.begin_read()), Error);
  }
  Env env = Env::open(dir_, EnvOptions{.map_size = 1 << 22, .max_dbs = 4, .max_readers = 300, .flags = kNodeFlags});
  std::vector<platform::lmdb::ReadTxn> readers;
  for (int i = 0; i < 200; ++i) readers.push_back(env.begin_read());
  EXPECT_EQ(readers.size(), 200u);
  EXPECT_EQ(env.max_readers(), 300u);
}

TEST_F(LmdbTest, WriteTransactionStaysOnItsThread) {
  Env env = open();
  Database db = create(env, {"a"})[0];
  auto txn = env.begin_write();
  bool fatal = false;
  std::thread([&] {
    // Caught inside the thread, because an exception leaving a thread function terminates the
    // process.
    try {
      txn.put(db, bytes("k"), bytes("v"));
    } catch (const platform::Fatal&) {
      fatal = true;
    }
  }).join();
  EXPECT_TRUE(fatal);
  // The refused put left the transaction open, and it has to be ended on the thread that began it.
  txn.abort();
}

TEST_F(LmdbTest, FailuresCarryCodeAndText) {
  try {
    Env::open(dir_ / "missing", EnvOptions{.map_size = 1 << 20, .max_dbs = 1});
    FAIL();
  } catch (const Error& e) {
    // System failures keep their errno value as the code, while the library's own codes are
    // negative, such as kDbsFull.
    EXPECT_EQ(e.code(), ENOENT);
    EXPECT_EQ(e.text(), "Failed to open environment at `" + (dir_ / "missing").string() +
                            "`: No such file or directory");
  }

  Env env = open(1 << 20, 1);
  auto txn = env.begin_write();
  // Takes the single named-database slot this environment was opened with, so the next creation
  // must fail. The transaction stays usable after that failure and carries the puts below.
  Database db = txn.create_db("one");
  try {
    txn.create_db("two");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Error::kDbsFull);
    EXPECT_EQ(e.text(), "Failed to create db `two` at `" + dir_.string() +
                            "`: MDB_DBS_FULL: Environment maxdbs limit reached");
  }

  std::vector<uint8_t> value(4096, 7);
  try {
    // Has no exit but the throw. Each key is new, so nothing is replaced, and a 1 MiB map has room
    // for fewer than 256 values of 4096 bytes, so the loop ends early.
    for (uint32_t i = 0;; ++i) txn.put(db, ByteView(reinterpret_cast<const uint8_t*>(&i), 4), value);
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Error::kMapFull);
    EXPECT_THAT(e.text(), HasSubstr("MDB_MAP_FULL"));
  }
  txn.abort();
}

}  // namespace
}  // namespace platform::lmdb
