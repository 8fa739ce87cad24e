/*
 * Exercises the forest accumulator through its public calls: changes are recorded in an
 * AccumulatorDiff, handed to apply_diff, and the result is read back as roots, leaf count, proofs,
 * debug text and stored bytes. Leaves are 32 copies of one byte, so expected hex can be written
 * with repeat. Log expectations go through CapturedLog, which has to be created after the setup,
 * because building the starting forest calls apply_diff as well. Stored bytes taken before and
 * after a call serve as the test for an unchanged forest.
 */
#include "types/accumulator.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/log/log.hpp"
#include "types/error/utreexo.hpp"
#include "types/test_fixtures.hpp"
#include "platform/record/debug.hpp"
#include "platform/record/storage.hpp"

namespace halvern_types {
namespace {

using namespace halvern_types::testing;

NodeHash leaf(uint8_t b) { return NodeHash::some(filled32(b)); }

// The range is half open: leaves(1, 4) gives the leaves 1, 2 and 3.
std::vector<NodeHash> leaves(uint8_t from, uint8_t to) {
  std::vector<NodeHash> out;
  for (unsigned b = from; b < to; ++b) out.push_back(leaf(static_cast<uint8_t>(b)));
  return out;
}

// All leaves go in through a single diff, in the given order, which decides the tree each one
// lands in. A repeated leaf would be recorded once.
Accumulator with_leaves(const std::vector<NodeHash>& ls) {
  Accumulator acc;
  AccumulatorDiff diff;
  for (const NodeHash& l : ls) diff.insert(l);
  acc.apply_diff(std::move(diff));
  return acc;
}

// Keeps every event of the `halvern_types` target while it lives.
class CapturedLog {
 public:
  struct Line {
    platform::log::Level level;
    std::string message;
    std::vector<platform::log::Field> fields;
  };
  // The sink is shared with the logger, so lines() can still read what was written. The destructor
  // installs null instead of an earlier sink, so captures must not be nested.
  CapturedLog() : sink_(std::make_shared<Sink>()) { platform::log::set_sink(sink_); }
  ~CapturedLog() { platform::log::set_sink(nullptr); }
  std::vector<Line> lines() const {
    // The lock is the one write takes, and the caller gets a copy that later events cannot change.
    std::lock_guard lock(sink_->mutex);
    return sink_->lines;
  }

 private:
  struct Sink : platform::log::Sink {
    bool enabled(platform::log::Level, std::string_view target) const override { return target == "halvern_types"; }
    void write(const platform::log::Event& e) override {
      std::lock_guard lock(mutex);
      lines.push_back({e.level, std::string(e.message), e.fields});
    }
    mutable std::mutex mutex;
    std::vector<Line> lines;
  };
  std::shared_ptr<Sink> sink_;
};

std::string field(const CapturedLog::Line& line, std::string_view key) {
  for (const auto& f : line.fields)
    if (f.key == key) return f.value;
  // A missing key yields this text instead of an exception, so a failed comparison shows which
  // value was absent.
  return "<missing>";
}

TEST(AccumulatorDiff, RecordsAndCancelsChanges) {
  const NodeHash a = leaf(0xA), b = leaf(0xB);
  enum Op { Ins, Rem };
  struct Case {
    const char* name;
    std::vector<std::pair<Op, NodeHash>> ops;
    std::vector<std::pair<NodeHash, bool>> expected;
  };
  // In the fifth case, a and b are inserted, removing a cancels its entry and leaves only b, and
  // the second insertion of a is then appended behind b. A true in the expected pairs means
  // insertion, false means removal.
  const Case cases[] = {
      {"insert then remove cancel", {{Ins, a}, {Rem, a}}, {}},
      {"remove then insert cancel", {{Rem, a}, {Ins, a}}, {}},
      {"insert twice keeps one", {{Ins, a}, {Ins, a}}, {{a, true}}},
      {"remove twice keeps one", {{Rem, a}, {Rem, a}}, {{a, false}}},
      {"re-recorded leaf goes to the end", {{Ins, a}, {Ins, b}, {Rem, a}, {Ins, a}}, {{b, true}, {a, true}}},
      {"mixed kinds keep their order", {{Rem, b}, {Ins, a}}, {{b, false}, {a, true}}},
  };
  for (const Case& c : cases) {
    AccumulatorDiff diff = AccumulatorDiff::with_capacity(4);
    for (const auto& [op, l] : c.ops) op == Ins ? diff.insert(l) : diff.remove(l);
    std::vector<std::pair<NodeHash, bool>> got;
    // Entries are copied out in recorded order, so the comparison below checks order as well as
    // content.
    for (const auto& e : diff.entries()) got.emplace_back(e.leaf, e.insert);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(diff.size(), c.expected.size()) << c.name;
  }
}

TEST(Accumulator, EmptyDiffChangesNothingAndLogsBothEvents) {
  Accumulator acc = with_leaves(leaves(1, 4));
  auto before = platform::record::to_bytes(acc);
  // Capturing starts only now, so the events of with_leaves do not count towards the two expected
  // lines.
  CapturedLog log;
  acc.apply_diff(AccumulatorDiff{});
  EXPECT_EQ(platform::record::to_bytes(acc), before);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, platform::log::Level::Trace);
  EXPECT_EQ(lines[0].message, "Applying diff");
  EXPECT_EQ(field(lines[0], "leaves"), "3");
  EXPECT_EQ(field(lines[0], "insertions"), "[]");
  EXPECT_EQ(field(lines[0], "deletions"), "[]");
  EXPECT_EQ(lines[1].level, platform::log::Level::Debug);
  EXPECT_EQ(lines[1].message, "Applied diff");
  EXPECT_EQ(field(lines[1], "roots"), field(lines[0], "roots"));
}

// Starts from leaves 1 to 4, removes 2 and adds 9. The count becomes 5, not 4, because a deletion
// does not lower it.
TEST(Accumulator, AppliesDeletionsAndInsertionsInOneUpdate) {
  Accumulator acc = with_leaves(leaves(1, 5));
  CapturedLog log;
  AccumulatorDiff diff;
  diff.remove(leaf(2));
  diff.insert(leaf(9));
  acc.apply_diff(std::move(diff));
  EXPECT_EQ(acc.num_leaves(), 5u);

  // The same change made straight on a forest gives the same roots.
  platform::utreexo::Forest expected;
  std::vector<platform::utreexo::Hash> first;
  for (const NodeHash& l : leaves(1, 5)) first.push_back(l.bytes());
  // The reference forest must take the same two steps, first the four leaves and then the mixed
  // change, since the roots depend on how the forest was built up.
  expected.modify(first, {});
  const platform::utreexo::Hash ins[] = {filled32(9)}, del[] = {filled32(2)};
  expected.modify(ins, del);
  std::vector<NodeHash> roots;
  for (const auto& r : expected.roots()) roots.push_back(NodeHash::from_tagged(r));
  EXPECT_EQ(acc.get_roots(), roots);

  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(field(lines[0], "insertions"), "[" + repeat("09", 32) + "]");
  EXPECT_EQ(field(lines[0], "deletions"), "[" + repeat("02", 32) + "]");
  // The second event carries the count after the update: 4 + 1 = 5.
  EXPECT_EQ(field(lines[1], "leaves"), "5");
}

TEST(Accumulator, DebugFormShowsTheLeafCountThenTheRootsBiggestTreeFirst) {
  EXPECT_EQ(Accumulator().debug_string(), "Accumulator { leaves: 0, roots: [] }");

  // Three leaves make a tree of two and a tree of one; the pair's root comes first.
  Accumulator three = with_leaves(leaves(1, 4));
  const std::vector<NodeHash> roots = three.get_roots();
  ASSERT_EQ(roots.size(), 2u);
  // Three is 2 + 1, so leaf 3 stands alone in its tree and its own hash is the root.
  EXPECT_EQ(roots[1], leaf(3));
  EXPECT_EQ(three.debug_string(),
            "Accumulator { leaves: 3, roots: [" + roots[0].display() + ", " + repeat("03", 32) + "] }");

  // Deleting the lone leaf leaves its tree with an Empty root; the count stays.
  AccumulatorDiff diff;
  diff.remove(leaf(3));
  three.apply_diff(std::move(diff));
  EXPECT_EQ(three.debug_string(), "Accumulator { leaves: 3, roots: [" + roots[0].display() + ", empty] }");
  EXPECT_EQ(platform::record::debug_string(three), three.debug_string());
}

// The diff mixes a removable leaf, an absent one and an insertion, so a partly applied change
// would show up in the bytes or the roots.
TEST(Accumulator, MissingLeafFailsAndLeavesTheForestUnchanged) {
  Accumulator acc = with_leaves(leaves(1, 6));
  auto before = platform::record::to_bytes(acc);
  auto roots = acc.get_roots();
  CapturedLog log;
  AccumulatorDiff diff;
  diff.remove(leaf(3));   // present
  diff.remove(leaf(42));  // absent
  diff.insert(leaf(7));
  try {
    acc.apply_diff(std::move(diff));
    FAIL() << "no error";
  } catch (const error::Utreexo& e) {
    EXPECT_STREQ(e.what(), "utreexo error (Could not find node)");
    EXPECT_EQ(e.debug_string(), "Utreexo(\"Could not find node\")");
  }
  EXPECT_EQ(platform::record::to_bytes(acc), before);
  EXPECT_EQ(acc.get_roots(), roots);
  auto lines = log.lines();
  // Only the opening event is logged: the exception leaves apply_diff before "Applied diff" is
  // written.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Applying diff");
}

TEST(Accumulator, ProvesAndVerifiesLeaves) {
  Accumulator acc = with_leaves(leaves(1, 8));
  // The leaves are deliberately out of forest order; verify gets them in the same order as prove
  // did.
  const std::vector<NodeHash> proved = {leaf(6), leaf(2)};
  Proof proof = acc.prove(proved);
  EXPECT_EQ(proof.targets.size(), 2u);
  EXPECT_TRUE(acc.verify(proof, proved));
  // A wrong leaf under a well-formed proof is an ordinary false result, unlike the malformed proof
  // below, which throws.
  const std::vector<NodeHash> wrong = {leaf(6), leaf(3)};
  EXPECT_FALSE(acc.verify(proof, wrong));
  // The same leaves after the forest changed need a fresh proof.
  AccumulatorDiff diff;
  diff.remove(leaf(1));
  acc.apply_diff(std::move(diff));
  EXPECT_TRUE(acc.verify(acc.prove(proved), proved));

  const std::vector<NodeHash> absent = {leaf(1)};
  EXPECT_THROW(acc.prove(absent), error::Utreexo);
  Proof malformed = proof;
  // Now there are three targets for two leaves, a mismatch reported by an exception.
  malformed.targets.push_back(0);
  EXPECT_THROW(acc.verify(malformed, proved), error::Utreexo);
}

TEST(Accumulator, StorageForms) {
  // The leading 10 is hexadecimal for 16, the little-endian 64-bit length of the forest that
  // follows.
  EXPECT_EQ(hex(platform::record::to_bytes(Accumulator{})), "1000000000000000" + repeat("00", 16));
  EXPECT_TRUE(Accumulator{}.get_roots().empty());

  const NodeHash h = leaf(0xAB);
  // The 57 bytes are three 8-byte words, one tag byte and the 32-byte hash: 24 + 1 + 32, or 0x39.
  EXPECT_EQ(hex(platform::record::to_bytes(with_leaves({h}))), "3900000000000000"  // 57 bytes of forest
                                                   "0100000000000000" "0100000000000000"
                                                   "0100000000000000" "02" + repeat("ab", 32));

  // A forest with an emptied tree and a partly emptied one reads back to the same forest.
  Accumulator acc = with_leaves(leaves(1, 8));
  AccumulatorDiff diff;
  // Seven leaves form trees of four, two and one. Removing 5, 6 and 7 empties the two smaller
  // trees, and removing 1 leaves 2, 3 and 4 in the largest.
  for (uint8_t b : {5, 6, 7, 1}) diff.remove(leaf(b));
  acc.apply_diff(std::move(diff));
  Accumulator back = platform::record::from_bytes<Accumulator>(platform::record::to_bytes(acc));
  EXPECT_EQ(platform::record::to_bytes(back), platform::record::to_bytes(acc));
  EXPECT_EQ(back.get_roots(), acc.get_roots());
  const std::vector<NodeHash> kept = {leaf(3)};
  // The proof comes from the original forest and is checked by the one read back, so both must
  // agree on positions and roots.
  EXPECT_TRUE(back.verify(acc.prove(kept), kept));
}

TEST(Accumulator, UnreadableStoredForests) {
  auto stored = platform::record::to_bytes(with_leaves({leaf(0xAB)}));
  {
    auto bad_tag = stored;
    // Skips the 8-byte length and three 8-byte words to reach the hash's tag, which is 2 in the
    // valid form.
    bad_tag[8 + 24] = 3;
    CapturedLog log;
    EXPECT_EQ(storage_error<Accumulator>(bad_tag), "unexpected tag for AccumulatorHash");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, platform::log::Level::Debug);
    // The 63 characters are exactly the expected prefix, ending at the forest's first byte, 1; the
    // rest of the dump is not compared.
    EXPECT_EQ(lines[0].message.substr(0, 63),
              "deserialize err: unexpected tag for AccumulatorHash\n bytes: [1,");
  }
  auto bad_kind = stored;
  // Skips the length and two words to reach the low byte of the third word, which is 1 in the
  // valid form.
  bad_kind[8 + 16] = 2;
  EXPECT_NE(storage_error<Accumulator>(bad_kind), "no error");

  // The byte string's length promises more than the input holds; the forest inside is cut short.
  auto truncated = stored;
  // The length still says 57 while 56 bytes remain, so the failure comes from the byte string.
  truncated.pop_back();
  EXPECT_THROW(platform::record::from_bytes<Accumulator>(truncated), platform::codec::DecodeError);
  auto short_forest = stored;
  // Lowering the length from 57 to 56 pushes the last hash byte outside the byte string, so the
  // forest itself ends early.
  short_forest[0] = 56;
  EXPECT_NE(storage_error<Accumulator>(short_forest), "no error");
  // A length of 17 around the 16-byte empty forest and one stray byte.
  EXPECT_EQ(storage_error<Accumulator>(unhex("1100000000000000" + repeat("00", 17))),
            "1 bytes after the forest");
}

}  // namespace
}  // namespace halvern_types
