// Block events and the side-tip sync on a real archive: what moves, which events go out in which
// order, and a candidate that comes back when its L1 block is connected again or another L1
// block commits it again.
#include <gtest/gtest.h>

#include "lib/archive/test_support.hpp"
#include "lib/node/mainchain_task/task.hpp"
#include "platform/async/runtime.hpp"

namespace halvern::node::mainchain_task {
namespace {

using archive::testing::header_info;
using archive::testing::main_hash;
using archive::testing::side_header;
using halvern_types::hashes::BlockHash;
namespace ev = types::proto::mainchain;

// "C<height>" for a connect, "D<id>" for a disconnect: the order of the events sent.
std::string describe(const Event& event, const std::map<MainBlockHash, std::string>& names) {
  const auto& block = std::get<ev::Event>(event);
  if (const auto* c = std::get_if<ev::ConnectBlock>(&block)) return "C" + names.at(c->header_info.block_hash);
  return "D" + names.at(std::get<ev::DisconnectBlock>(block).block_hash);
}

class BlockEvents : public archive::testing::ArchiveTest {
 protected:
  BlockEvents() {
    auto [tx, rx] = platform::async::unbounded_channel<Event>();
    events_tx_.emplace(std::move(tx));
    events_rx_.emplace(std::move(rx));
  }

  // Stores a chain of `count` L1 blocks on `parent` (ids from `first_id`), names them, and
  // returns their hashes.
  std::vector<MainBlockHash> add_chain(const MainBlockHash& parent, uint32_t first_id, uint32_t count,
                                       const std::string& prefix) {
    auto txn = write();
    std::vector<MainBlockHash> out;
    MainBlockHash prev = parent;
    for (uint32_t i = 0; i < count; ++i) {
      prev = add_main(txn, first_id + i, prev);
      names_[prev] = prefix + std::to_string(archive_.get_main_height(txn, prev));
      out.push_back(prev);
    }
    txn.commit();
    return out;
  }

  void sync(const MainBlockHash& target) { sync_side_tips_to_tip(write(), archive_, progress_, target, *events_tx_); }

  // The names of the events sent so far, in order.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (int i = 0; i < 1000; ++i) {
      auto next = rt_.block_on(next_event_now());
      if (!next) break;
      out.push_back(describe(*next, names_));
    }
    return out;
  }

  std::optional<MainBlockHash> side_tips_main_tip() {
    auto info = archive_.side_tips().get_mainchain_tip(read()).header_info;
    return info ? std::optional(info->block_hash) : std::nullopt;
  }

  std::optional<BlockHash> best_candidate() {
    auto best = archive_.side_tips().best_side_tip(read());
    return best ? std::optional(best->first) : std::nullopt;
  }

  // Stores a sidechain block without parent, header and body, built on the L1 block `prev_main`;
  // its hash.
  BlockHash store_side_block(const MainBlockHash& prev_main) {
    const halvern_types::block::Header header = side_header(std::nullopt, prev_main, 7);
    auto txn = write();
    archive_.put_header(txn, header);
    archive_.put_body(txn, header.hash(), archive::testing::body({5}));
    txn.commit();
    return header.hash();
  }

  void handle(ev::Event event) {
    rt_.block_on(handle_block_event(rt_.handle(), env(), archive_, *events_tx_, std::move(event)));
  }

  platform::async::Runtime rt_{1, 1};
  std::shared_ptr<SharedProgress> shared_ = std::make_shared<SharedProgress>();
  SyncProgress progress_{shared_};
  std::optional<platform::async::Sender<Event>> events_tx_;
  std::optional<platform::async::Receiver<Event>> events_rx_;
  std::map<MainBlockHash, std::string> names_;

 private:
  // The next queued event, or none when nothing is queued (never waits).
  boost::asio::awaitable<std::optional<Event>> next_event_now() {
    auto next = events_rx_->next();
    try {
      co_return co_await platform::async::timeout(*platform::async::steady_clock(), std::chrono::milliseconds(20),
                                                  std::move(next));
    } catch (const platform::async::TimedOut&) {
    }
    co_return std::nullopt;
  }
};

TEST_F(BlockEvents, SyncFromNothingConnectsEveryBlockInBatchesThenSendsAfterCommit) {
  std::vector<MainBlockHash> chain = add_chain(MainBlockHash(), 1, 70, "");
  sync(chain.back());
  EXPECT_EQ(side_tips_main_tip(), chain.back());
  EXPECT_EQ(progress_.get(), (MainchainSyncProgress{MainchainSyncPhase::State, 70, 70, 69}));
  std::vector<std::string> expected;
  for (int h = 0; h < 70; ++h) expected.push_back("C" + std::to_string(h));
  EXPECT_EQ(sent(), expected);

  // Already there: the state phase with nothing to do, nothing sent.
  sync(chain.back());
  EXPECT_EQ(progress_.get(), (MainchainSyncProgress{MainchainSyncPhase::State, 0, 0, 69}));
  EXPECT_TRUE(sent().empty());
}

TEST_F(BlockEvents, SyncAcrossAReorganisationDisconnectsNewestFirstThenConnectsOldestFirst) {
  std::vector<MainBlockHash> a = add_chain(MainBlockHash(), 1, 6, "a");   // a0..a5
  std::vector<MainBlockHash> b = add_chain(a[2], 100, 4, "b");            // b3..b6
  sync(a.back());
  (void)sent();
  sync(b.back());
  EXPECT_EQ(side_tips_main_tip(), b.back());
  EXPECT_EQ(sent(), (std::vector<std::string>{"Da5", "Da4", "Da3", "Cb3", "Cb4", "Cb5", "Cb6"}));
  EXPECT_EQ(progress_.get(), (MainchainSyncProgress{MainchainSyncPhase::State, 4, 4, 6}));
}

TEST_F(BlockEvents, AFailedSyncMovesNothingAndSendsNothing) {
  std::vector<MainBlockHash> a = add_chain(MainBlockHash(), 1, 3, "a");
  sync(a.back());
  (void)sent();
  try {
    sync(main_hash(999));  // not stored
    ADD_FAILURE() << "the sync succeeded";
  } catch (const error::mainchain_task::SyncSideTipsToTip& e) {
    EXPECT_EQ(e.kind(), error::mainchain_task::SyncSideTipsToTip::Kind::Archive);
  }
  EXPECT_EQ(side_tips_main_tip(), a.back());
  EXPECT_TRUE(sent().empty());
}

// An L1 block committing to a sidechain block whose body is stored makes it a candidate; the
// block disconnected and connected again (by event or by sync) makes it a candidate again.
TEST_F(BlockEvents, ACandidateReturnsWhenItsL1BlockIsConnectedAgain) {
  const auto m0 = header_info(main_hash(1), MainBlockHash(), 0);
  const auto m1 = header_info(main_hash(2), m0.block_hash, 1);
  names_[m0.block_hash] = "m0";
  names_[m1.block_hash] = "m1";
  handle(ev::ConnectBlock{m0, {}});
  const BlockHash side = store_side_block(m0.block_hash);
  const ev::ConnectBlock connect_m1{m1, ev::BlockInfo{.bmm_commitment = side, .events = {}}};
  handle(connect_m1);
  EXPECT_EQ(best_candidate(), side);

  for (int round = 0; round < 2; ++round) {
    handle(ev::DisconnectBlock{m1.block_hash});
    EXPECT_EQ(best_candidate(), std::nullopt);
    EXPECT_EQ(side_tips_main_tip(), m0.block_hash);
    handle(connect_m1);
    EXPECT_EQ(best_candidate(), side) << "round " << round;
  }
  EXPECT_EQ(sent(), (std::vector<std::string>{"Cm0", "Cm1", "Dm1", "Cm1", "Dm1", "Cm1"}));

  handle(ev::DisconnectBlock{m1.block_hash});
  sync(m1.block_hash);
  EXPECT_EQ(best_candidate(), side);
}

// A candidate whose L1 block left the mainchain comes back at another L1 block that commits it
// again, and at its first L1 block when that branch wins once more, by event and by sync.
TEST_F(BlockEvents, ACandidateReturnsWhenAnotherL1BlockCommitsItAgain) {
  const auto m0 = header_info(main_hash(1), MainBlockHash(), 0);
  const auto m1 = header_info(main_hash(2), m0.block_hash, 1);
  const auto n1 = header_info(main_hash(3), m0.block_hash, 1);  // m1's sibling
  handle(ev::ConnectBlock{m0, {}});
  const BlockHash side = store_side_block(m0.block_hash);
  const ev::BlockInfo commits{.bmm_commitment = side, .events = {}};
  // The candidate's L1 block, or none while it is not among the candidates.
  auto recorded_at = [&]() -> std::optional<MainBlockHash> {
    if (best_candidate() != side) return std::nullopt;
    return archive_.side_tips().try_get_sidechain_tip(read(), side)->main_block_hash;
  };

  handle(ev::ConnectBlock{m1, commits});
  EXPECT_EQ(recorded_at(), m1.block_hash);
  handle(ev::DisconnectBlock{m1.block_hash});
  EXPECT_EQ(recorded_at(), std::nullopt);
  handle(ev::ConnectBlock{n1, commits});
  EXPECT_EQ(recorded_at(), n1.block_hash);
  handle(ev::DisconnectBlock{n1.block_hash});
  handle(ev::ConnectBlock{m1, commits});
  EXPECT_EQ(recorded_at(), m1.block_hash);

  sync(n1.block_hash);
  EXPECT_EQ(recorded_at(), n1.block_hash);
  sync(m1.block_hash);
  EXPECT_EQ(recorded_at(), m1.block_hash);
}

TEST_F(BlockEvents, CommitmentsThatMakeNoCandidate) {
  const auto m0 = header_info(main_hash(1), MainBlockHash(), 0);
  handle(ev::ConnectBlock{m0, {}});
  // A header without a body, and one whose BMM fails (it builds on another L1 block).
  const auto no_body = side_header(std::nullopt, m0.block_hash, 1);
  const auto other_parent = header_info(main_hash(50), MainBlockHash(), 0);
  const auto failed = side_header(std::nullopt, other_parent.block_hash, 2);
  {
    auto txn = write();
    archive_.put_main_header_info(txn, other_parent);
    archive_.put_main_block_info(txn, other_parent.block_hash, {});
    archive_.put_header(txn, no_body);
    archive_.put_header(txn, failed);
    archive_.put_body(txn, failed.hash(), archive::testing::body({6}));
    txn.commit();
  }
  MainBlockHash prev = m0.block_hash;
  uint32_t height = 1;
  for (const BlockHash& committed : {no_body.hash(), failed.hash()}) {
    const auto m = header_info(main_hash(10 + height), prev, height);
    handle(ev::ConnectBlock{m, ev::BlockInfo{.bmm_commitment = committed, .events = {}}});
    EXPECT_EQ(side_tips_main_tip(), m.block_hash);
    EXPECT_EQ(best_candidate(), std::nullopt);
    prev = m.block_hash;
    ++height;
  }
}

TEST_F(BlockEvents, AConnectThatDoesNotExtendTheFollowedTipStoresNothing) {
  const auto m0 = header_info(main_hash(1), MainBlockHash(), 0);
  names_[m0.block_hash] = "m0";
  handle(ev::ConnectBlock{m0, {}});
  (void)sent();
  const auto sibling = header_info(main_hash(2), MainBlockHash(), 0);
  try {
    handle(ev::ConnectBlock{sibling, {}});
    ADD_FAILURE() << "the event was applied";
  } catch (const error::mainchain_task::HandleBlockEvent& e) {
    EXPECT_EQ(e.kind(), error::mainchain_task::HandleBlockEvent::Kind::Archive);
  }
  EXPECT_FALSE(archive_.try_get_main_header_info(read(), sibling.block_hash));
  EXPECT_EQ(side_tips_main_tip(), m0.block_hash);
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace halvern::node::mainchain_task
