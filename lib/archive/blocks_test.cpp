/*
 * Tests how sidechain headers and bodies are stored, how a new header is judged against mainchain
 * commitments, and how bodies turn verified blocks into candidate tips and back. Two fixtures
 * prepare committed chains; each test then works in one write transaction of its own. The judging
 * tests place mainchain blocks before the headers they commit to, while the candidate tests add
 * headers first, so both orders of arrival are covered. Candidate tests must also move the
 * followed mainchain tip themselves, because a verified block off that line does not count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/archive/archive.hpp"
#include "lib/archive/test_support.hpp"
#include "platform/log/log.hpp"

namespace halvern::archive {
namespace {

using halvern_types::BmmResult;
using testing::ArchiveTest;
using testing::body;
using testing::error_of;
using testing::header_info;
using testing::main_hash;
using testing::side_header;
using testing::transaction;

// Commits one parentless mainchain block for headers to name as their mainchain parent, since a
// header naming an unknown one is refused.
class HeadersAndBodies : public ArchiveTest {
 protected:
  void SetUp() override {
    auto txn = write();
    root_ = add_main(txn, 1, MainBlockHash());
    txn.commit();
  }
  MainBlockHash root_;
};

TEST_F(HeadersAndBodies, HeadersJoinTheirParentsChildren) {
  auto txn = write();
  const BlockHash genesis = add_header(txn, side_header(std::nullopt, root_));
  EXPECT_EQ(archive_.get_height(txn, genesis), 0u);
  EXPECT_EQ(archive_.get_successors(txn, std::nullopt), std::set<BlockHash>{genesis});
  EXPECT_TRUE(archive_.get_successors(txn, genesis).empty());
  const BlockHash child = add_header(txn, side_header(genesis, root_));
  EXPECT_EQ(archive_.get_height(txn, child), 1u);

  // Stored again, a header keeps its children.
  archive_.put_header(txn, side_header(std::nullopt, root_));
  EXPECT_EQ(archive_.get_successors(txn, genesis), std::set<BlockHash>{child});

  // The parent hash belongs to a header that is built but never stored.
  const Header orphan = side_header(side_header(std::nullopt, root_, 5).hash(), root_);
  auto no_parent = error_of([&] { archive_.put_header(txn, orphan); });
  ASSERT_TRUE(no_parent);
  EXPECT_EQ(no_parent->text(), "invalid previous side hash");
  // The parent check runs before the first write, so the refused header leaves no record even
  // inside this open transaction.
  EXPECT_EQ(archive_.try_get_header(txn, orphan.hash()), std::nullopt);

  // This header has no side parent and so passes the first check; the error comes later, when its
  // mainchain parent's children are looked up for judging.
  auto unknown_main =
      error_of([&] { archive_.put_header(txn, side_header(std::nullopt, main_hash(42))); });
  ASSERT_TRUE(unknown_main);
  EXPECT_EQ(unknown_main->text(), "unknown mainchain block hash: " + main_hash(42).to_string());
}

TEST_F(HeadersAndBodies, BodiesRecordTheirTransactions) {
  auto txn = write();
  const BlockHash a = add_header(txn, side_header(std::nullopt, root_, 1));
  const BlockHash b = add_header(txn, side_header(std::nullopt, root_, 2));
  const BlockHash headerless = side_header(std::nullopt, root_, 3).hash();

  auto missing = error_of([&] { archive_.put_body(txn, headerless, body({1})); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->text(), "no header with hash " + headerless.to_string());
  // The header lookup comes first in put_body, so neither the body nor its transaction index was
  // touched.
  EXPECT_FALSE(archive_.contains_body(txn, headerless));
  EXPECT_TRUE(archive_.get_tx_inclusions(txn, transaction(1).txid()).empty());

  // Transaction 10 sits in both bodies; one that occurs twice keeps its later position.
  const Body body_a = body({10, 20, 10});
  const Body body_b = body({30, 10}, 1);
  archive_.put_body(txn, a, body_a);
  archive_.put_body(txn, b, body_b);
  EXPECT_EQ(archive_.get_body(txn, a), body_a);
  const auto shared = transaction(10).txid();
  // Block a holds transaction 10 at positions 0 and 2 and keeps 2; block b holds it at 1.
  EXPECT_EQ(archive_.get_tx_inclusions(txn, shared),
            (std::map<BlockHash, uint32_t>{{a, 2}, {b, 1}}));
  EXPECT_EQ(archive_.get_tx_inclusions(txn, transaction(20).txid()),
            (std::map<BlockHash, uint32_t>{{a, 1}}));

  archive_.delete_body(txn, a, body_a);
  EXPECT_FALSE(archive_.contains_body(txn, a));
  // Transaction 10 is visited twice while a's body is forgotten. The second erase finds nothing,
  // and b's entry is unharmed.
  EXPECT_EQ(archive_.get_tx_inclusions(txn, shared), (std::map<BlockHash, uint32_t>{{b, 1}}));
  // Only block a held transaction 20, so its whole record is gone and the lookup answers with an
  // empty map.
  EXPECT_TRUE(archive_.get_tx_inclusions(txn, transaction(20).txid()).empty());
  archive_.delete_body(txn, b, body_b);
  EXPECT_TRUE(archive_.get_tx_inclusions(txn, shared).empty());
  EXPECT_TRUE(archive_.try_get_header(txn, a));  // the header stays
}

// A stored body may already be connected: the same body again changes nothing, a different
// one for the same block is refused and the stored one stays.
TEST_F(HeadersAndBodies, AStoredBodyIsNeverReplaced) {
  auto txn = write();
  const BlockHash block = add_header(txn, side_header(std::nullopt, root_));
  const Body stored = body({1, 2});
  archive_.put_body(txn, block, stored);
  archive_.put_body(txn, block, stored);
  EXPECT_EQ(archive_.get_tx_inclusions(txn, transaction(1).txid()),
            (std::map<BlockHash, uint32_t>{{block, 0}}));

  auto conflict = error_of([&] { archive_.put_body(txn, block, body({3})); });
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->kind(), Error::Kind::ConflictingBody);
  EXPECT_EQ(conflict->text(), "a different body is already stored for block " + block.to_string());
  EXPECT_EQ(archive_.get_body(txn, block), stored);
  // The conflict is raised before any transaction is indexed, so the refused body leaves no trace.
  EXPECT_TRUE(archive_.get_tx_inclusions(txn, transaction(3).txid()).empty());
}

// Collects the messages of TRACE events of the archive.
class TraceSink : public platform::log::Sink {
 public:
  // Ignores the level and looks only at the target, so the archive's question whether tracing is
  // on gets a yes and the messages are built.
  bool enabled(platform::log::Level, std::string_view target) const override {
    return target == "halvern::archive";
  }
  // Flattens an event into one line, the message followed by each field as key=value, so that a
  // test can compare whole strings. The lock guards the list in case events arrive from several
  // threads.
  void write(const platform::log::Event& event) override {
    std::lock_guard lock(mutex_);
    std::string line(event.message);
    for (const auto& field : event.fields) line += " " + field.key + "=" + field.value;
    lines_.push_back(line);
  }
  // Returns a copy, so the caller can go through it without holding the lock.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Three mainchain blocks compete on top of root_: one commits to genesis, one to another header
// and one to nothing. Side children of genesis are then tried on the first two branches.
TEST_F(HeadersAndBodies, HeadersAreJudgedAgainstTheChildrenOfTheirMainchainParent) {
  auto sink = std::make_shared<TraceSink>();
  platform::log::set_sink(sink);
  auto txn = write();
  const Header genesis = side_header(std::nullopt, root_);
  const BlockHash h = genesis.hash();
  const BlockHash other = side_header(std::nullopt, root_, 9).hash();
  // The hash of genesis is taken before it is stored, because put_header judges only against
  // mainchain children that exist by then.
  const MainBlockHash commits = add_main(txn, 2, root_, h);
  const MainBlockHash commits_other = add_main(txn, 3, root_, other);
  const MainBlockHash empty = add_main(txn, 4, root_);
  archive_.put_header(txn, genesis);

  const Header child = side_header(h, commits);
  const Header stray = side_header(h, commits_other);
  const MainBlockHash child_commit = add_main(txn, 5, commits, child.hash());
  // This commitment names stray correctly, but stray's parent was verified only at commits, which
  // is on the other branch, so the result is still Failed.
  const MainBlockHash stray_commit = add_main(txn, 6, commits_other, stray.hash());
  archive_.put_header(txn, child);
  archive_.put_header(txn, stray);
  // Removed before the checks, so the sink gets no events from what follows, including later
  // tests.
  platform::log::set_sink(nullptr);

  EXPECT_EQ(archive_.get_bmm_results(txn, h), (BmmResults{{commits, BmmResult::Verified},
                                                          {commits_other, BmmResult::Failed},
                                                          {empty, BmmResult::Failed}}));
  EXPECT_EQ(archive_.get_bmm_result(txn, child.hash(), child_commit), BmmResult::Verified);
  EXPECT_EQ(archive_.get_bmm_result(txn, stray.hash(), stray_commit), BmmResult::Failed);

  const std::string at = "block_hash=";
  const auto lines = sink->lines();
  for (const std::string& expected : {
           "Verified BMM @ " + commits.to_string() + ": no parent " + at + h.to_string(),
           "Failed BMM @ " + commits_other.to_string() + ": commitment to other block (" +
               other.to_string() + ") " + at + h.to_string(),
           "Failed BMM @ " + empty.to_string() + ": missing commitment " + at + h.to_string(),
           "Verified BMM @ " + child_commit.to_string() + ": verified parent " + at +
               child.hash().to_string(),
           "Failed BMM @ " + stray_commit.to_string() +
               ": no valid BMM commitment to parent in main ancestry " + at +
               stray.hash().to_string(),
       }) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  }
  // Genesis is judged at three mainchain blocks, child and stray at one each: 3 + 1 + 1 = 5
  // events.
  EXPECT_EQ(lines.size(), 5u);
}

// s0 is verified at m1, its child s1 at m2, on the mainchain r - m1 - m2.
class CandidateTips : public ArchiveTest {
 protected:
  void SetUp() override {
    auto txn = write();
    r_ = add_main(txn, 1, MainBlockHash());
    // No mainchain child of r exists yet, so storing this header records no result. The verdict
    // comes when m1, which commits to it, is added.
    s0_ = add_header(txn, side_header(std::nullopt, r_));
    m1_ = add_main(txn, 2, r_, s0_);
    s1_ = add_header(txn, side_header(s0_, m1_));
    m2_ = add_main(txn, 3, m1_, s1_);
    s2_ = add_header(txn, side_header(s1_, m2_));  // never committed
    txn.commit();
  }

  // Moves the followed mainchain tip through the blocks, listed from parent to child. It connects
  // no side blocks; in these tests that happens in put_body, so the order of the two calls
  // matters.
  void follow(WriteTxn& txn, const std::vector<MainBlockHash>& blocks) const {
    for (const auto& block : blocks)
      archive_.side_tips().connect_mainchain_tip(txn, archive_.get_main_header_info(txn, block),
                                                 std::nullopt);
  }
  bool candidate(const Txn& txn, const BlockHash& block) const {
    return archive_.side_tips().try_get_sidechain_tip(txn, block).has_value();
  }

  MainBlockHash r_, m1_, m2_;
  BlockHash s0_, s1_, s2_;
};

TEST_F(CandidateTips, ABodyArrivingLastConnectsItsDescendantsWithBodies) {
  auto txn = write();
  follow(txn, {r_, m1_, m2_});
  archive_.put_body(txn, s1_, body({}, 1));
  EXPECT_FALSE(candidate(txn, s1_));  // its parent is not a candidate yet
  // s0 has no side parent and is verified at m1, an ancestor of the followed m2, so it connects
  // and queues s1. That one already has its body and a candidate parent now, and connects too; s2
  // has no body and ends the walk.
  archive_.put_body(txn, s0_, body({}, 0));
  EXPECT_TRUE(candidate(txn, s0_));
  auto best = archive_.side_tips().best_side_tip(txn);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->first, s1_);
  // Height 1 is one above s0, and the total work of 3 is that of the chain r, m1, m2.
  EXPECT_EQ(best->second, (side_tips::SidechainTipInfo{
                              .height = 1, .main_total_work = 3, .main_block_hash = m2_}));
}

TEST_F(CandidateTips, NoCandidateOffTheFollowedMainchain) {
  auto txn = write();
  archive_.put_body(txn, s0_, body({}));  // no mainchain tip followed yet
  EXPECT_FALSE(candidate(txn, s0_));
  follow(txn, {r_});
  // Putting the same body again would return early without looking at candidates, so it is deleted
  // first.
  archive_.delete_body(txn, s0_, body({}));
  archive_.put_body(txn, s0_, body({}));  // verified only at m1, which is not followed
  EXPECT_FALSE(candidate(txn, s0_));
}

TEST_F(CandidateTips, DeletingABodyRetractsTheCandidatesBelowIt) {
  auto txn = write();
  follow(txn, {r_, m1_, m2_});
  archive_.put_body(txn, s0_, body({}, 0));
  archive_.put_body(txn, s1_, body({}, 1));
  archive_.put_body(txn, s2_, body({}, 2));
  EXPECT_FALSE(candidate(txn, s2_));  // never verified
  // s2 was no candidate, so the retraction stops at once and its ancestors are left as they were.
  archive_.delete_body(txn, s2_, body({}, 2));
  EXPECT_TRUE(candidate(txn, s0_));
  EXPECT_TRUE(candidate(txn, s1_));
  archive_.delete_body(txn, s0_, body({}, 0));
  EXPECT_FALSE(candidate(txn, s0_));
  // s1 still has its body and its verified result, but it cannot stay a candidate without its
  // parent.
  EXPECT_FALSE(candidate(txn, s1_));
  EXPECT_EQ(archive_.side_tips().best_side_tip(txn), std::nullopt);
}

}  // namespace
}  // namespace halvern::archive
