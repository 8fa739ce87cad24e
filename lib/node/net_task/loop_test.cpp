// The net task on real stores, a real peer manager and QUIC on loopback: local submissions,
// blocks that reach a connected node, and transactions relayed from a peer.
#include "lib/node/net_task/net_task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include <boost/asio/ip/udp.hpp>

#include "lib/net/socket_addr.hpp"
#include "lib/node/net_task/test_support.hpp"
#include "platform/async/eventually.hpp"
#include "tests/support/hostile_peer.hpp"

namespace halvern::node::net_task {
namespace {

using namespace std::chrono_literals;
using error::net_task::Error;
using testing::TestNode;
using halvern_types::net::peer::SocketAddr;
using testing::RunningNode;
using testing::World;

using platform::async::testing::eventually;

class Loop : public ::testing::Test {
 protected:
  Loop() : world_(3) {}
  // Builds `count` empty blocks on the builder (node 2), storing them also in `also`.
  std::vector<Tip> chain(size_t count, std::vector<TestNode*> also) {
    std::vector<Tip> tips;
    for (size_t i = 0; i < count; ++i) {
      auto [block, tip] = world_.build(world_.node(2), {}, {}, also);
      EXPECT_TRUE(reorg_to_tip(world_.node(2).stores(), tip));
      tips.push_back(tip);
    }
    return tips;
  }

  // Returns once the node's net task has finished what it was handling: the task takes one item at
  // a time, and a tip it lacks is answered without touching the chain.
  void round_trip(const RunningNode& node) {
    EXPECT_FALSE(rt_.block_on(node.handle().new_tip_ready_confirm(Tip{{}, testing::main_hash(77)})));
  }

  // The run time goes first, with every task still in it, while the stores are still open.
  World world_;
  platform::async::Runtime rt_{2, 2};
};

TEST_F(Loop, LocalSubmissionsAreAnsweredWhetherTheySwitchOrNot) {
  TestNode& a = world_.node(0);
  const auto tips = chain(3, {&a});
  RunningNode running(rt_, a);
  EXPECT_TRUE(rt_.block_on(running.handle().new_tip_ready_confirm(tips[2])));
  EXPECT_EQ(a.tip(), tips[2].block_hash);
  EXPECT_FALSE(rt_.block_on(running.handle().new_tip_ready_confirm(tips[2])));
  EXPECT_FALSE(rt_.block_on(running.handle().new_tip_ready_confirm(tips[1])));
  // A tip that is no candidate (a mainchain block this node lacks) is answered false too.
  EXPECT_FALSE(rt_.block_on(running.handle().new_tip_ready_confirm(Tip{tips[2].block_hash, testing::main_hash(77)})));
}

TEST_F(Loop, MainchainEventBringsTheBestCandidate) {
  TestNode& a = world_.node(0);
  const auto tips = chain(2, {&a});
  RunningNode running(rt_, a);
  // The event's content is not looked at.
  const types::proto::mainchain::ConnectBlock connected{
      .header_info = {.block_hash = world_.main_tip(), .prev_block_hash = {}, .height = 0, .work = 1},
      .block_info = {}};
  running.send_event(mainchain_task::Event(types::proto::mainchain::Event(connected)));
  EXPECT_TRUE(eventually([&] { return a.tip() == tips[1].block_hash; }));
}

TEST_F(Loop, BlocksReachAConnectedNode) {
  TestNode& a = world_.node(0);
  TestNode& b = world_.node(1);
  const auto tips = chain(3, {&a});
  RunningNode at_a(rt_, a);
  ASSERT_TRUE(rt_.block_on(at_a.handle().new_tip_ready_confirm(tips[2])));
  RunningNode at_b(rt_, b);
  const auto a_addr = at_a.net().local_address();
  rt_.block_on(at_b.net().connect_peer(halvern_types::net::peer::ResolvedAddress(a_addr)));
  EXPECT_TRUE(eventually([&] { return b.tip() == tips[2].block_hash; }));
  EXPECT_EQ(b.snapshot(), a.snapshot());
}

TEST_F(Loop, ARestartedNodeCatchesUp) {
  TestNode& a = world_.node(0);
  TestNode& b = world_.node(1);
  RunningNode at_a(rt_, a);
  const auto a_addr = halvern_types::net::peer::ResolvedAddress(at_a.net().local_address());
  const auto first = chain(2, {&a});
  ASSERT_TRUE(rt_.block_on(at_a.handle().new_tip_ready_confirm(first.back())));
  {
    RunningNode at_b(rt_, b);
    rt_.block_on(at_b.net().connect_peer(a_addr));
    ASSERT_TRUE(eventually([&] { return b.tip() == first.back().block_hash; }));
  }
  // b is down while a moves on; started again over the same stores, it dials a from its peer
  // list and follows.
  const auto later = chain(3, {&a});
  ASSERT_TRUE(rt_.block_on(at_a.handle().new_tip_ready_confirm(later.back())));
  RunningNode at_b(rt_, b);
  EXPECT_TRUE(eventually([&] { return b.tip() == later.back().block_hash; }));
  EXPECT_EQ(b.snapshot(), a.snapshot());
}

TEST_F(Loop, ASubmitterThatStopsWaitingDoesNotEndTheTask) {
  TestNode& a = world_.node(0);
  const auto tips = chain(2, {&a});
  RunningNode running(rt_, a);
  // The caller gives up at once; the answer finds nobody.
  auto impatient = [](const NetTaskHandle& handle, Tip tip) -> boost::asio::awaitable<bool> {
    auto waiting = handle.new_tip_ready_confirm(tip);
    co_return co_await platform::async::timeout(*platform::async::steady_clock(), 0ms, std::move(waiting));
  };
  try {
    rt_.block_on(impatient(running.handle(), tips[0]));
  } catch (const platform::async::TimedOut&) {
  }
  EXPECT_TRUE(rt_.block_on(running.handle().new_tip_ready_confirm(tips[1])));
}

TEST_F(Loop, PeerTransactionsAreRelayedAndMinedBlocksReachEveryNode) {
  // Node 2 (the builder) gives every node a chain whose second block applies two deposits.
  TestNode& a = world_.node(0);
  TestNode& b = world_.node(1);
  auto [e1, coin1] = world_.deposit(1000);
  auto [e2, coin2] = world_.deposit(2000);
  std::vector<Tip> tips;
  for (auto events : {std::vector{e1, e2}, std::vector<testing::BlockEvent>{}}) {
    auto [block, tip] = world_.build(world_.node(2), {}, events, {&a, &b});
    ASSERT_TRUE(reorg_to_tip(world_.node(2).stores(), tip));
    tips.push_back(tip);
  }
  for (TestNode* node : {&a, &b}) ASSERT_TRUE(reorg_to_tip(node->stores(), tips.back()));

  // a accepts b and the builder (c); c pushes a transaction to a.
  TestNode& c = world_.node(2);
  RunningNode at_a(rt_, a), at_b(rt_, b), at_c(rt_, c);
  const auto a_addr = halvern_types::net::peer::ResolvedAddress(at_a.net().local_address());
  rt_.block_on(at_b.net().connect_peer(a_addr));
  rt_.block_on(at_c.net().connect_peer(a_addr));
  ASSERT_TRUE(eventually([&] { return at_a.net().get_active_peers().size() == 2; }));
  // Both ends connected: a push skips a peer whose connection is still being set up, so pushing
  // while c's end of it is would leave a without the transaction.
  auto all_connected = [](const std::vector<halvern::net::Peer>& peers, size_t count) {
    return peers.size() == count && std::all_of(peers.begin(), peers.end(), [](const auto& peer) {
             return peer.status == halvern_types::net::peer::ConnectionStatus::Connected;
           });
  };
  ASSERT_TRUE(eventually([&] {
    return all_connected(at_a.net().get_active_peers(), 2) && all_connected(at_c.net().get_active_peers(), 1);
  }));

  auto& wallet = world_.wallet();
  const auto tx = wallet.spend({coin1}, {state::testing::value_output(wallet.new_address(), 990)});
  at_c.net().push_tx({}, tx);
  const std::vector expected{tx.transaction.txid()};
  EXPECT_TRUE(eventually([&] { return a.mempool_txids() == expected; }));
  EXPECT_TRUE(eventually([&] { return b.mempool_txids() == expected; }));

  // A second spend of the same coin conflicts in a's mempool: neither stored nor relayed. A spend
  // of the other coin, pushed after it over the same connection, shows it has been dealt with.
  const auto conflicting = wallet.spend({coin1}, {state::testing::value_output(wallet.new_address(), 900)});
  at_c.net().push_tx({}, conflicting);
  const auto other = wallet.spend({coin2}, {state::testing::value_output(wallet.new_address(), 1990)});
  at_c.net().push_tx({}, other);
  auto sorted = [](std::vector<halvern_types::hashes::Txid> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  const auto both = sorted({tx.transaction.txid(), other.transaction.txid()});
  EXPECT_TRUE(eventually([&] { return sorted(a.mempool_txids()) == both; }));
  EXPECT_TRUE(eventually([&] { return sorted(b.mempool_txids()) == both; }));

  // a mines it: every node follows and its mempool empties.
  auto [block, tip] = world_.build(a, a.mempool().take_all(a.read()));
  ASSERT_TRUE(rt_.block_on(at_a.handle().new_tip_ready_confirm(tip)));
  for (TestNode* node : {&a, &b, &c}) {
    EXPECT_TRUE(eventually([&] { return node->tip() == tip.block_hash; }));
    EXPECT_TRUE(node->mempool_txids().empty());
  }
}

// While set, connecting the block `g_failing` fails as storage does; `g_failed` counts the failures.
std::atomic<bool> g_fail_storage{false};
std::atomic<int> g_failed{0};
halvern_types::hashes::BlockHash g_failing;

TEST_F(Loop, AStorageFailureKeepsThePeerAndTheBody) {
  TestNode& a = world_.node(0);
  TestNode& b = world_.node(1);
  const auto tips = chain(3, {&a});
  RunningNode at_a(rt_, a);
  ASSERT_TRUE(rt_.block_on(at_a.handle().new_tip_ready_confirm(tips[2])));
  // From here only b connects blocks.
  g_failing = tips[1].block_hash;
  g_fail_storage = true;
  g_failed = 0;
  b.set_before_connect([&b](const halvern_types::hashes::BlockHash& block) {
    if (!g_fail_storage || block != g_failing) return;
    ++g_failed;
    try {
      throw util::db::Error::read(b.state().dbs().utxos.raw(), {});
    } catch (const util::db::Error& e) {
      platform::rethrow_transparent(state::Error::transparent(state::Error::Kind::Db, e));
    }
  });
  RunningNode at_b(rt_, b);
  rt_.block_on(at_b.net().connect_peer(halvern_types::net::peer::ResolvedAddress(at_a.net().local_address())));
  EXPECT_TRUE(eventually([&] { return g_failed > 0 && b.has_body(tips[2].block_hash); }));
  round_trip(at_b);  // the failure has been dealt with
  EXPECT_EQ(b.tip(), tips[0].block_hash);
  EXPECT_TRUE(b.has_body(tips[1].block_hash));
  EXPECT_EQ(at_b.net().get_active_peers().size(), 1u);
  // Once storage works again, the next mainchain event brings b to the best candidate.
  g_fail_storage = false;
  const types::proto::mainchain::ConnectBlock connected{
      .header_info = {.block_hash = world_.main_tip(), .prev_block_hash = {}, .height = 0, .work = 1},
      .block_info = {}};
  at_b.send_event(mainchain_task::Event(types::proto::mainchain::Event(connected)));
  EXPECT_TRUE(eventually([&] { return b.tip() == tips[2].block_hash; }));
}

TEST_F(Loop, APeerOfAnotherNetworkIsDroppedAndNotRedialled) {
  TestNode& a = world_.node(0);
  TestNode& b = world_.node(1);
  // Redials wait on these clocks, which never move.
  Timing timing_a, timing_b;
  const auto clock_a = std::make_shared<platform::async::ManualClock>();
  const auto clock_b = std::make_shared<platform::async::ManualClock>();
  timing_a.clock = clock_a;
  timing_b.clock = clock_b;
  RunningNode at_a(rt_, a, std::nullopt, timing_a);
  RunningNode at_b(rt_, b, std::array<uint8_t, 4>{1, 2, 3, 4}, timing_b);
  const SocketAddr a_addr = at_a.net().local_address();
  rt_.block_on(at_b.net().connect_peer(halvern_types::net::peer::ResolvedAddress(a_addr)));
  // Whichever side reads the other magic first drops the connection (the side that sees it
  // forgets the peer's stored address); neither plans to dial again.
  auto no_peers = [&] { return at_a.net().get_active_peers().empty() && at_b.net().get_active_peers().empty(); };
  EXPECT_TRUE(eventually(no_peers));
  round_trip(at_a);
  round_trip(at_b);
  EXPECT_TRUE(no_peers());
  EXPECT_EQ(clock_a->sleepers(), 0u);
  EXPECT_EQ(clock_b->sleepers(), 0u);
}

TEST_F(Loop, APeerThatNeverAnswersIsRedialledThenForgotten) {
  TestNode& a = world_.node(0);
  // A UDP port where nothing answers: a socket of ours that never reads.
  boost::asio::io_context io;
  boost::asio::ip::udp::socket silent(io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const SocketAddr silent_addr = *SocketAddr::parse("127.0.0.1:" + std::to_string(silent.local_endpoint().port()));
  net::Settings settings;
  settings.endpoint_config = platform::quic::Config{};
  settings.endpoint_config->handshake_timeout = 100ms;
  Timing timing;
  timing.reconnect_delay = 20ms;
  timing.forget_after_timeouts = 3;
  RunningNode at_a(rt_, a, std::nullopt, timing, settings);
  rt_.block_on(at_a.net().connect_peer(halvern_types::net::peer::ResolvedAddress(silent_addr)));
  auto known = [&] { return at_a.net().known_peer_addrs(a.read()); };
  ASSERT_EQ(known().size(), 1u);
  // Three unanswered dials (after 20 and 40 ms), then the address is forgotten for good.
  EXPECT_TRUE(eventually([&] { return known().empty(); }));
  round_trip(at_a);  // the last failure has been dealt with: no redial follows it
  EXPECT_TRUE(known().empty());
  EXPECT_TRUE(at_a.net().get_active_peers().empty());
}

TEST_F(Loop, APeerWhoseClaimsProveFalseIsBannedByItsAddress) {
  TestNode& a = world_.node(0);
  RunningNode at_a(rt_, a);
  const auto node_addr = net::to_quic(at_a.net().local_address());
  const auto liar_ip = *SocketAddr::parse("127.0.0.2:1");
  {
    net::peer::testing::HostilePeer liar(rt_, 2, node_addr, at_a.net().network_magic());
    // The followed mainchain tip is known, but its total work is not what the peer claims.
    liar.heartbeat(net::peer::PeerState{
        net::peer::TipInfo{0, Tip{halvern_types::hashes::BlockHash(), world_.main_tip()}, 999}, halvern_types::Version{0, 18, 6}});
    EXPECT_TRUE(eventually([&] { return at_a.net().is_banned(liar_ip.ip); }));
    EXPECT_TRUE(liar.closed_within(5s));
  }
  // Coming back from the same address is refused; another address is served.
  net::peer::testing::HostilePeer again(rt_, 2, node_addr, at_a.net().network_magic());
  EXPECT_TRUE(again.closed_within(5s));
  net::peer::testing::HostilePeer honest(rt_, 3, node_addr, at_a.net().network_magic());
  EXPECT_TRUE(eventually([&] { return !honest.heartbeats().empty(); }));  // served: the node's first tick came
  EXPECT_FALSE(honest.closed_within(0ms));
}

}  // namespace
}  // namespace halvern::node::net_task
