/*
 * Exercises `check_version` against real LMDB environments in temporary directories. It covers a
 * store without a record, stored versions on both sides of a minimum, and a record too short to
 * decode. Each check runs inside a write transaction, as the rule may have to write the current
 * version; where the outcome must last, the test commits and reads it back in a later transaction.
 */
#include "lib/util/db/version.hpp"

#include <gtest/gtest.h>

#include "lib/util/db/temp_env.hpp"

namespace halvern::util::db {
namespace {

// `fields` visits the members in a fixed order; each is a 64-bit integer, which gives the 24-byte
// record checked below.
struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  template <class Self, class Visitor>
  static void fields(Self& self, Visitor&& v) {
    v("major", self.major);
    v("minor", self.minor);
    v("patch", self.patch);
  }
  friend bool operator==(const Version&, const Version&) = default;
};

using VersionDb = Database<UnitKey, Version>;
constexpr Version kCurrent{0, 18, 6};
constexpr Version kStoreMinimum{0, 18, 0};
constexpr Version kPeerListMinimum{0, 17, 6};

TEST(VersionRule, NewStoreGetsCurrentVersionAndKeepsIt) {
  testing::TempEnv temp;
  for (int open = 0; open < 2; ++open) {
    auto txn = temp.env().begin_write();
    auto db = VersionDb::create(txn, "store_version");
    // The second pass offers 0.19.0 as current but still expects 0.18.6, so an accepted record is
    // returned and not upgraded.
    EXPECT_EQ(check_version(db, txn, open == 0 ? kCurrent : Version{0, 19, 0}, kStoreMinimum), kCurrent);
    txn.commit();
  }
  auto txn = temp.env().begin_write();
  auto db = VersionDb::create(txn, "store_version");
  // Reads past the codecs: the unit key is the single byte 0x69, and the value is 3 × 8 = 24
  // bytes.
  auto raw = txn.get(db.raw(), std::array<uint8_t, 1>{0x69});
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 24u);
}

TEST(VersionRule, StoredVersionsBelowTheMinimumAreRefusedOthersKept) {
  struct Case {
    Version stored, minimum;
    bool accepted;
  };
  // The order is lexicographic: 1.0.0 passes a minimum of 0.18.0 on its major number alone, while
  // 0.16.99 fails 0.17.6 because 16 < 17 decides before the patch is compared.
  for (const Case& c : std::vector<Case>{
           {{0, 17, 9}, kStoreMinimum, false},
           {{0, 0, 1}, kStoreMinimum, false},
           {{0, 18, 0}, kStoreMinimum, true},
           {{0, 19, 2}, kStoreMinimum, true},
           {{1, 0, 0}, kStoreMinimum, true},
           {{0, 17, 5}, kPeerListMinimum, false},
           {{0, 16, 99}, kPeerListMinimum, false},
           {{0, 17, 6}, kPeerListMinimum, true},
       }) {
    testing::TempEnv temp;
    {
      auto txn = temp.env().begin_write();
      VersionDb::create(txn, "v").put(txn, UnitKey{}, c.stored);
      txn.commit();
    }
    const std::string shown =
        std::to_string(c.stored.major) + "." + std::to_string(c.stored.minor) + "." + std::to_string(c.stored.patch);
    auto txn = temp.env().begin_write();
    auto db = VersionDb::create(txn, "v");
    if (c.accepted) {
      EXPECT_EQ(check_version(db, txn, kCurrent, c.minimum), c.stored) << shown;
      txn.commit();
      EXPECT_EQ(db.get(temp.env().begin_read(), UnitKey{}), c.stored) << shown;  // not rewritten
    } else {
      // A refusal leaves this transaction uncommitted, as `check_version` requires of its caller.
      try {
        check_version(db, txn, kCurrent, c.minimum);
        ADD_FAILURE() << shown << " accepted";
      } catch (const IncompatibleVersion& e) {
        EXPECT_EQ(e.text(), "Incompatible DB version (" + shown + "). Please clear the DB (`" +
                                temp.dir().string() + "`) and re-sync");
        EXPECT_EQ(e.minor_version(), c.stored.minor);
        EXPECT_EQ(e.db_path(), temp.dir());
      }
    }
  }
}

TEST(VersionRule, UnreadableRecordIsAStorageError) {
  testing::TempEnv temp;
  auto txn = temp.env().begin_write();
  // Sixteen bytes hold two of the three 8-byte numbers, so decoding runs out of input at `patch`.
  // The raw codec writes under the same name and key that `VersionDb` then reads, within one
  // transaction.
  Database<UnitKey, Bytes, UnitKeyCodec, RawBytes>::create(txn, "v").put(txn, UnitKey{}, Bytes(16, 0));
  auto db = VersionDb::create(txn, "v");
  try {
    check_version(db, txn, kCurrent, kStoreMinimum);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(platform::render_chain(e), "Failed to read from db `v` at `" + temp.dir().string() +
                                             "` (69): io error: unexpected end of file");
  }
}

}  // namespace
}  // namespace halvern::util::db
