/*
 * Runs typed databases against temporary LMDB environments: records go in through the codecs and
 * come back by lookup, by cursor walk or as raw stored bytes. Write transactions also serve the
 * reads, since they see their own uncommitted changes; a test commits only where a later read
 * transaction needs the data. The failure tests compare whole rendered cause chains, so they fix
 * the wording of the errors as well as the point at which each operation fails.
 */
#include "lib/util/db/database.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "lib/util/db/temp_env.hpp"

namespace halvern::util::db {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Optional;
using ::testing::Pair;

// The order of the visits in fields is the stored order, x and then label, so swapping them would
// change the bytes expected below.
struct Point {
  uint32_t x = 0;
  std::string label;
  template <class Self, class Visitor>
  static void fields(Self& self, Visitor&& v) {
    v("x", self.x);
    v("label", self.label);
  }
  friend bool operator==(const Point&, const Point&) = default;
};

// D has to be named by the caller, as it cannot be deduced from a nested type. The walk is taken
// by value because its iterators point back into it and advance it.
template <class D>
std::vector<typename D::Key> keys_of(typename D::Iter iter) {
  std::vector<typename D::Key> out;
  for (const auto& [k, v] : iter) out.push_back(k);
  return out;
}

// The rendered cause chain of what `f` throws as Error.
template <class F>
std::string chain_of(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return platform::render_chain(e);
  }
  // Returned when `f` succeeds, so that a missing failure shows up as a text mismatch. Exceptions
  // other than Error are not caught here.
  return "no error";
}

// GoogleTest builds a new fixture for each test, so no test sees databases left by another.
class DatabaseTest : public ::testing::Test {
 protected:
  testing::TempEnv temp_;
  std::string where(std::string_view name) { return "db `" + std::string(name) + "` at `" + temp_.dir().string() + "`"; }
};

TEST_F(DatabaseTest, ReadsAndWritesTypedRecords) {
  auto txn = temp_.env().begin_write();
  auto points = Database<std::array<uint8_t, 4>, Point>::create(txn, "points");
  const std::array<uint8_t, 4> a{1, 2, 3, 4}, b{9, 9, 9, 9};

  EXPECT_EQ(points.try_get(txn, a), std::nullopt);
  EXPECT_FALSE(points.contains(txn, a));
  points.put(txn, a, Point{7, "seven"});
  points.put(txn, a, Point{8, "eight"});  // replaces
  points.put(txn, b, Point{9, ""});
  EXPECT_EQ(points.get(txn, a), (Point{8, "eight"}));
  EXPECT_TRUE(points.contains(txn, b));
  EXPECT_TRUE(points.del(txn, b));
  EXPECT_FALSE(points.del(txn, b));
  // The handle outlives the transaction that created the database, but only because that
  // transaction commits; the read below uses the same `points`.
  txn.commit();

  auto read = temp_.env().begin_read();
  EXPECT_THAT(points.try_get(read, a), Optional(Point{8, "eight"}));
  EXPECT_EQ(points.try_get(read, b), std::nullopt);
  // The storage encoding is what lands on disk: the raw 4-byte key, then x and the label.
  auto raw = read.get(points.raw(), platform::lmdb::ByteView(a));
  ASSERT_TRUE(raw);
  // x = 8 takes four little-endian bytes, the label's length 5 takes eight, and the five letters
  // follow: 17 bytes in all.
  EXPECT_EQ(Bytes(raw->begin(), raw->end()),
            (Bytes{8, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 'e', 'i', 'g', 'h', 't'}));
}

// The storage codec builds encodings on the stack up to EncodeBuffer::kInline bytes and on the
// heap beyond; either way the bytes are the storage encoding. Byte arrays are their own bytes.
TEST(StorageCodec, EncodesTheStorageBytesOnStackOrHeapAndByteArraysInPlace) {
  // x and the label's 8-byte length take 12 bytes.
  for (size_t label : {size_t{0}, size_t{115}, size_t{116}, size_t{117}, size_t{1000}}) {
    // With the 12 leading bytes, labels of 115, 116 and 117 encode to 127, 128 and 129 bytes,
    // which straddles kInline = 128. The empty label goes with x = 0, so that its whole encoding
    // is zero bytes.
    const Point p{label == 0 ? 0u : 0xA1B2C3D4u, std::string(label, 'q')};
    const auto encoded = Storage<Point>::encode(p);
    const ByteView view(encoded);
    EXPECT_EQ(Bytes(view.begin(), view.end()), platform::record::to_bytes(p)) << label;
    EXPECT_EQ(Storage<Point>::decode(view), p) << label;
  }
  const std::array<uint8_t, 37> key{1, 2, 3};
  const ByteView key_view(Storage<std::array<uint8_t, 37>>::encode(key));
  // Equal addresses prove that encode returned a view of `key` and copied nothing, so the array
  // must outlive the view.
  EXPECT_EQ(key_view.data(), key.data());
  EXPECT_EQ(key_view.size(), key.size());
}

TEST_F(DatabaseTest, BigEndianKeysFollowNumericOrderAndLittleEndianDoNot) {
  auto txn = temp_.env().begin_write();
  using Be = Database<uint32_t, std::tuple<>, BigEndian<uint32_t>>;
  using Le = Database<uint32_t, std::tuple<>>;
  auto be = Be::create(txn, "be");
  auto le = Le::create(txn, "le");
  // Inserted out of order, so that the sequences below can only come from the store's key order.
  const std::vector<uint32_t> keys = {256, 1, 0xFFFFFFFF, 65536, 0, 2};
  for (uint32_t k : keys) {
    be.put(txn, k, {});
    le.put(txn, k, {});
  }
  EXPECT_THAT(keys_of<Be>(be.iter(txn)), ElementsAre(0u, 1u, 2u, 256u, 65536u, 0xFFFFFFFFu));
  EXPECT_THAT(keys_of<Be>(be.iter(txn, Direction::Backward)), ElementsAre(0xFFFFFFFFu, 65536u, 256u, 2u, 1u, 0u));
  // Compared bytewise, 65536 is 00 00 01 00, 256 is 00 01 00 00 and 1 is 01 00 00 00, which puts
  // the larger numbers first here.
  EXPECT_THAT(keys_of<Le>(le.iter(txn)), ElementsAre(0u, 65536u, 256u, 1u, 2u, 0xFFFFFFFFu));
  EXPECT_THAT(be.last(txn), Optional(Pair(0xFFFFFFFFu, std::tuple<>())));
  EXPECT_THAT(be.first(txn), Optional(Pair(0u, std::tuple<>())));
  EXPECT_EQ(BigEndian<uint32_t>::encode(0x01020304), (std::array<uint8_t, 4>{1, 2, 3, 4}));

  // Little-endian keys under the integer-key order: walks and range bounds follow the numbers.
  auto ordered = Le::create(txn, "le_ordered", platform::lmdb::db_flags::kIntegerKey);
  for (uint32_t k : {65536u, 300u, 1u, 299u, 256u, 2u}) ordered.put(txn, k, {});
  // The walk starts at the last key before 300 and stops at 1, which lies below the lower bound.
  // It depends on past_end comparing in the database's own order: bytewise, 256 (00 01 00 00)
  // would sort below 2 (02 00 00 00) and end the walk too early.
  EXPECT_THAT(keys_of<Le>(ordered.range(txn, 2, 300, Direction::Backward)), ElementsAre(299u, 256u, 2u));
  EXPECT_THAT(ordered.last(txn), Optional(Pair(65536u, std::tuple<>())));
  txn.abort();
}

TEST_F(DatabaseTest, RangesAreHalfOpenInBothDirections) {
  auto txn = temp_.env().begin_write();
  using Db = Database<uint64_t, uint64_t, BigEndian<uint64_t>>;
  auto db = Db::create(txn, "seq");
  // On an empty database the cursor finds no item, which has to come back as none and not as an
  // error.
  EXPECT_EQ(db.first(txn), std::nullopt);
  EXPECT_EQ(db.last(txn), std::nullopt);
  EXPECT_EQ(db.iter(txn).next(), std::nullopt);
  for (uint64_t k = 10; k < 20; ++k) db.put(txn, k, k * 100);

  struct Case {
    std::optional<uint64_t> from, to;
    Direction direction;
    std::vector<uint64_t> expected;
  };
  const auto F = Direction::Forward, B = Direction::Backward;
  // A forward walk seeks `from` and checks each key against `to`; a backward walk does the
  // reverse. Inverted bounds therefore end at the first key: for 17..13, forward lands on 17,
  // which is not below 13, and backward lands on 12, which is below 17.
  for (const Case& c : std::vector<Case>{
           {13, 17, F, {13, 14, 15, 16}},
           {13, 17, B, {16, 15, 14, 13}},
           {std::nullopt, 12, F, {10, 11}},
           {std::nullopt, 12, B, {11, 10}},
           {18, std::nullopt, F, {18, 19}},
           {18, std::nullopt, B, {19, 18}},
           {0, 11, B, {10}},        // bounds outside the stored keys
           {19, 1000, F, {19}},
           {15, 15, F, {}},         // empty and inverted ranges
           {15, 15, B, {}},
           {17, 13, F, {}},
           {17, 13, B, {}},
           {20, std::nullopt, F, {}},
           {std::nullopt, 10, B, {}},
       }) {
    // An open bound prints as 18446744073709551615, since -1 is converted to uint64_t.
    EXPECT_THAT(keys_of<Db>(db.range(txn, c.from, c.to, c.direction)), ElementsAreArray(c.expected))
        << c.from.value_or(-1) << ".." << c.to.value_or(-1) << (c.direction == F ? " forward" : " backward");
  }
  auto it = db.range(txn, 12, 14);
  EXPECT_THAT(it.next(), Optional(Pair(12u, 1200u)));
  EXPECT_THAT(it.next(), Optional(Pair(13u, 1300u)));
  EXPECT_EQ(it.next(), std::nullopt);
  // Once the walk has ended, next() must keep returning none without moving the cursor again.
  EXPECT_EQ(it.next(), std::nullopt);
  txn.abort();
}

TEST_F(DatabaseTest, FailuresNameOperationDatabaseAndKey) {
  auto txn = temp_.env().begin_write();
  // Two views of one database: raw bytes written, typed values read.
  auto raw = Database<Bytes, Bytes, RawBytes, RawBytes>::create(txn, "recs");
  auto typed = Database<Bytes, uint64_t, RawBytes>::create(txn, "recs");
  auto unit = Database<UnitKey, uint64_t>::create(txn, "unit");
  // Three bytes where a uint64_t needs eight: the raw handle stores them, and each typed decode of
  // this record then runs out of input.
  raw.put(txn, Bytes{0xab}, Bytes{1, 2, 3});
  unit.put(txn, UnitKey{}, 5);
  // Key 68 00 sorts before the unit key's 69, so first() meets it. Its eight-byte value decodes
  // properly, which leaves the key as the only possible failure whichever of the two is decoded
  // first.
  Database<Bytes, Bytes, RawBytes, RawBytes>::create(txn, "unit").put(txn, Bytes{0x68, 0}, Bytes(8, 0));
  txn.commit();

  auto read = temp_.env().begin_read();
  const std::string eof = "io error: unexpected end of file";
  EXPECT_EQ(chain_of([&] { typed.get(read, Bytes{0xab}); }),
            "Failed to read from " + where("recs") + " (ab): " + eof);
  // An absent key has no lower failure behind it, so the chain is this single text with no cause
  // after it.
  EXPECT_EQ(chain_of([&] { typed.get(read, Bytes{0xcd, 0x01}); }),
            "Missing value from " + where("recs") + " (key: cd01)");
  // Looked up in one step and decoded in another, a value fails where it is decoded, as a read.
  const auto found = typed.try_find(read, Bytes{0xab});
  // The lookup succeeds even though the value is malformed, because try_find does not decode.
  ASSERT_TRUE(found);
  uint64_t value = 0;
  EXPECT_EQ(chain_of([&] { found->decode_into(value); }), "Failed to read from " + where("recs") + " (ab): " + eof);
  EXPECT_FALSE(typed.try_find(read, Bytes{0xcd, 0x01}));
  unit.try_find(read, UnitKey{})->decode_into(value);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(chain_of([&] { typed.last(read); }), "Failed to fetch last item for " + where("recs") + ": " + eof);
  // The cursor was placed and only the decoding failed, hence the item error and not the
  // initialization error.
  EXPECT_EQ(chain_of([&] { typed.iter(read).next(); }),
            "Failed to read item of read-only iterator for " + where("recs") + ": " + eof);
  // The unit key is exactly the byte 0x69; another stored key does not decode.
  EXPECT_EQ(unit.get(read, UnitKey{}), 5u);
  EXPECT_EQ(chain_of([&] { unit.first(read); }),
            "Failed to read item of read-only iterator for " + where("unit") +
                ": invalid length 2, expected the unit key of 1 byte");
  read.end();

  // A database created in an abandoned transaction is gone: using its handle fails in LMDB.
  auto stale = [&] {
    auto t = temp_.env().begin_write();
    auto db = Database<Bytes, Bytes, RawBytes, RawBytes>::create(t, "stale");
    t.abort();
    return db;
  }();
  auto write = temp_.env().begin_write();
  const std::string einval = "Invalid argument";
  // The cursor is opened by the first next(), not by iter(), so a dead handle goes unnoticed until
  // then and fails as an initialization.
  EXPECT_EQ(chain_of([&] { stale.iter(write).next(); }),
            "Failed to initialize read-only iterator for " + where("stale") + ": " + einval);
  EXPECT_EQ(chain_of([&] { stale.del(write, Bytes{1}); }),
            "Failed to delete from " + where("stale") + " (01): " + einval);
  EXPECT_EQ(chain_of([&] { stale.put(write, Bytes{1}, Bytes{2, 3}); }),
            "Failed to write to " + where("stale") + " (01, 0203): " + einval);
  write.abort();
}

TEST_F(DatabaseTest, FailedWriteShowsBoundedValue) {
  testing::TempEnv small(uint64_t{1} << 20, 1);
  auto txn = small.env().begin_write();
  auto db = Database<uint32_t, Bytes, BigEndian<uint32_t>, RawBytes>::create(txn, "big");
  const Bytes value(3000, 0xee);
  std::string text;
  try {
    // The loop has no exit condition: it ends when the environment is full and put throws.
    for (uint32_t k = 0;; ++k) db.put(txn, k, value);
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::Write);
    text = platform::render_chain(e);
  }
  const std::string prefix = "Failed to write to db `big` at `" + small.dir().string() + "` (";
  // The prefix stops before the key, because which key fails depends on how many records fitted.
  ASSERT_EQ(text.substr(0, prefix.size()), prefix);
  // The first 128 bytes of 0xee give 256 letters e, and the full length follows.
  EXPECT_THAT(text, ::testing::EndsWith(", " + std::string(256, 'e') +
                                        "… (3000 bytes)): MDB_MAP_FULL: Environment mapsize limit reached"));
  txn.abort();
}

}  // namespace
}  // namespace halvern::util::db
