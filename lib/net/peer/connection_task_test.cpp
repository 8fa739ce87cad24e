#include "lib/net/peer/connection_task.hpp"
#include "lib/net/peer/peer_state_table.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "lib/archive/test_support.hpp"
#include "lib/state/test_support.hpp"
#include "lib/types/version.hpp"
#include "platform/async/eventually.hpp"
#include "platform/quic/certificate.hpp"
#include "platform/record/debug.hpp"
#include "tests/support/captured_log.hpp"
#include "tests/support/hostile_peer.hpp"

namespace halvern::net::peer {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace quic = platform::quic;
namespace async = platform::async;
using platform::async::testing::eventually;
using state::testing::TestChain;
using testing::HostilePeer;
using MainBlockHash = platform::bitcoin::BlockHash;

const uint32_t kTaskMagic = network_magic(halvern_types::Network::Regtest);

// One connection task over a real chain state and archive, served to a raw peer on 127.0.0.2.
// Peer-state jobs are recorded, after judging them when `judge` (else instead).
struct TaskFixture {
  async::Runtime rt{2, 2};
  TestChain chain;
  archive::Archive archive = archive::Archive::open(chain.env());
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  quic::Endpoint server{rt.executor(), quic::SocketAddress{asio::ip::make_address("127.0.0.1"), 0}, {},
                        quic::generate_self_signed({quic::DnsName{"localhost"}})};
  std::optional<HostilePeer> peer;
  std::optional<async::Receiver<Info>> infos;
  std::optional<async::Sender<InternalMessage>> internal_tx;
  std::mutex judged_mutex;
  std::vector<PeerState> judged;
  // While closed (and `gated`), every judging job waits for it, at most 60 s: far longer than a
  // flood of heartbeats takes to arrive under load, so the first job is still held when it ends.
  std::promise<void> open_gate;
  std::shared_future<void> gate = open_gate.get_future().share();
  std::atomic<bool> gated{false};
  std::shared_ptr<std::atomic<bool>> received = std::make_shared<std::atomic<bool>>(false);
  // Counted up as the peer manager does when our tip moved back.
  std::shared_ptr<std::atomic<uint64_t>> tip_rewinds = std::make_shared<std::atomic<uint64_t>>(0);
  async::JoinHandle<void> task;

  explicit TaskFixture(bool judge = false) {
    peer.emplace(rt, 2, server.local_address(), kTaskMagic);
    std::optional<quic::Connection> ours = rt.block_on(server.accept());
    Connection connection(*ours, kTaskMagic, clock);
    ConnectionContext context{chain.env(), archive, halvern_types::net::peer::ResolvedAddress{}, chain.state(),
                              state::testing::kBatchKey, kTaskMagic, tip_rewinds};
    auto [info_tx, info_rx] = async::unbounded_channel<Info>();
    infos.emplace(std::move(info_rx));
    auto [mailbox_tx, mailbox_rx] = mailbox::make(rt.handle(), mailbox::Timing{clock});
    internal_tx.emplace(mailbox_tx.internal_message_tx);
    PeerStateHandler record = [this, judge](const ConnectionContext& ctx, const async::Sender<Info>& info_tx,
                                            PeerStateTable& table, const request_queue::Sender& queue,
                                            const PeerState& state) {
      if (gated) gate.wait_for(60s);
      std::optional<error::blocking_task::TaskError> result;
      if (judge) result = handle_peer_state(ctx, info_tx, table, queue, state);
      std::lock_guard lock(judged_mutex);
      judged.push_back(state);
      return result;
    };
    task = rt.handle().spawn(ConnectionTask(rt.handle(), connection, std::move(context), std::move(info_tx),
                                            std::move(mailbox_tx), std::move(mailbox_rx),
                                            received, record)
                                 .run());
  }
  ~TaskFixture() {
    task.abort();
    peer.reset();
  }

  // How the task ended, waiting for it to end; none while it runs.
  std::optional<std::string> ended_with() {
    if (!eventually([&] { return task.is_finished(); })) return std::nullopt;
    try {
      rt.block_on(task.join());
      return "ended cleanly";
    } catch (const std::exception& e) {
      return platform::render_chain(e);
    }
  }
  // The next report, waiting at most `limit` of real time; none when none came.
  std::optional<Info> next_info(async::Duration limit = 10s) {
    try {
      return rt.block_on([](async::Receiver<Info>& r, async::Duration limit) -> asio::awaitable<std::optional<Info>> {
        co_return co_await async::timeout(*async::steady_clock(), limit, r.next());
      }(*infos, limit));
    } catch (const async::TimedOut&) {
      return std::nullopt;
    }
  }
  // Whether the task still runs: it answers a request sent after everything before.
  bool still_running() {
    return peer->ask(encode_request(kTaskMagic, Request(GetBlockRequest{BlockHash()}))).has_value() &&
           !task.is_finished();
  }
  // The states judged once there are `n` of them (or all there are when they never come).
  std::vector<PeerState> judged_after(std::size_t n) {
    (void)eventually([&] {
      std::lock_guard lock(judged_mutex);
      return judged.size() >= n;
    });
    std::lock_guard lock(judged_mutex);
    return judged;
  }
};

PeerState peer_state(uint64_t patch) { return PeerState{std::nullopt, halvern_types::Version{0, 18, patch}}; }

TEST(ConnectionTask, ServesHeadersAndBlocksAndSendsOurHeartbeat) {
  TaskFixture f;
  std::vector<Header> headers;
  {
    auto txn = f.chain.env().begin_write();
    const MainBlockHash main = archive::testing::main_hash(1);
    f.archive.put_main_header_info(txn, archive::testing::header_info(main, MainBlockHash(), 0));
    std::optional<BlockHash> prev;
    for (uint32_t i = 0; i < 3; ++i) {
      headers.push_back(archive::testing::side_header(prev, main, i));
      f.archive.put_header(txn, headers.back());
      prev = headers.back().hash();
    }
    f.archive.put_body(txn, headers[0].hash(), archive::testing::body({5}));
    txn.commit();
  }
  const BlockHash h0 = headers[0].hash(), h1 = headers[1].hash(), h2 = headers[2].hash();
  const BlockHash unknown = archive::testing::side_hash(0x77);
  struct Case {
    Request request;
    ResponseMessage expected;
  };
  const std::vector<Case> cases = {
      {GetHeadersRequest{{}, h2}, Headers{headers}},
      {GetHeadersRequest{{h0}, h2}, Headers{{headers[1], headers[2]}}},
      {GetHeadersRequest{{h2}, h2}, Headers{}},
      {GetHeadersRequest{{}, unknown}, NoHeader{unknown}},
      {GetBlockRequest{h0}, Block{headers[0], archive::testing::body({5})}},
      {GetBlockRequest{h1}, NoBlock{h1}},  // header without body
      {GetBlockRequest{unknown}, NoBlock{unknown}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.peer->ask(encode_request(kTaskMagic, c.request)), std::optional(c.expected)) << platform::record::debug_string(c.request);
  }

  // The first tick's heartbeat: no tip yet.
  ASSERT_TRUE(eventually([&] { return !f.peer->heartbeats().empty(); }));
  EXPECT_EQ(f.peer->heartbeats()[0], (PeerState{std::nullopt, types::VERSION}));
  EXPECT_TRUE(f.still_running());
}

TEST(ConnectionTask, OurTipWithoutBmmVerificationIsSentWithoutTipInfo) {
  TaskFixture f;
  ASSERT_TRUE(eventually([&] { return !f.peer->heartbeats().empty(); }));
  f.chain.fund({1000});  // a tip the archive has no BMM verification for
  f.clock->advance(1s);
  ASSERT_TRUE(eventually([&] { return f.peer->heartbeats().size() >= 2; })) << f.ended_with().value_or("still running");
  ASSERT_EQ(f.peer->heartbeats().size(), 2u);
  EXPECT_FALSE(f.peer->heartbeats()[1].tip_info);
  EXPECT_TRUE(f.still_running());
}

TEST(ConnectionTask, JudgesEachNewHeartbeatStateAndAgainWhenTheNetTaskNamesIt) {
  TaskFixture f;
  const PeerState a = peer_state(1), b = peer_state(2);
  for (const PeerState& s : {a, a, b, a}) f.peer->heartbeat(s);
  EXPECT_EQ(f.judged_after(3), (std::vector<PeerState>{a, b, a}));

  f.internal_tx->send(internal_message::Headers{PeerStateId(b)});
  EXPECT_EQ(f.judged_after(4), (std::vector<PeerState>{a, b, a, b}));

  f.internal_tx->send(internal_message::BodiesAvailable{PeerStateId(peer_state(9))});
  EXPECT_EQ(f.ended_with(), "missing peer state for id " + PeerStateId(peer_state(9)).to_string());
}

// A peer's tip can be committed in a mainchain block the node knows (its ancestry fetched for
// this peer, or by the mainchain task before it moved the followed tip) but does not follow yet.
// The judging is put off; once the node follows that block, the peer repeating its unchanged
// state has it judged again and its headers requested. Before, the repeated state was never
// judged again, and a node whose peer stood still stayed behind it for good.
TEST(ConnectionTask, AStatePutOffUntilWeFollowItsMainchainBlockIsJudgedAgainOnItsNextHeartbeat) {
  TaskFixture f(true);
  const MainBlockHash m0 = archive::testing::main_hash(0), m1 = archive::testing::main_hash(1);
  const Header z = archive::testing::side_header(std::nullopt, m0);
  {
    auto txn = f.chain.env().begin_write();
    f.archive.put_main_header_info(txn, archive::testing::header_info(m0, MainBlockHash(), 0));
    f.archive.put_main_block_info(txn, m0, {});
    f.archive.put_main_header_info(txn, archive::testing::header_info(m1, m0, 1));
    f.archive.put_main_block_info(txn, m1, {.bmm_commitment = z.hash(), .events = {}});
    f.archive.side_tips().connect_mainchain_tip(txn, f.archive.get_main_header_info(txn, m0), std::nullopt);
    txn.commit();
  }
  const PeerState state{TipInfo{.block_height = 0, .tip = {.block_hash = z.hash(), .main_block_hash = m1},
                                .total_work = f.archive.get_total_work(f.chain.env().begin_read(), m1)},
                        types::VERSION};
  f.peer->heartbeat(state);
  ASSERT_EQ(f.judged_after(1).size(), 1u);
  {
    auto txn = f.chain.env().begin_write();
    f.archive.side_tips().connect_mainchain_tip(txn, f.archive.get_main_header_info(txn, m1), std::nullopt);
    txn.commit();
  }
  f.peer->heartbeat(state);
  std::optional<HostilePeer::NodeRequest> request = f.peer->next_request();
  ASSERT_TRUE(request) << "the repeated state was not judged again";
  const auto* sent = std::get_if<GetHeadersRequest>(&request->message);
  ASSERT_TRUE(sent) << platform::record::debug_string(request->message);
  EXPECT_EQ(sent->end, z.hash());

  // Judged to the end, the state is not judged again when the peer repeats it.
  const PeerState other = peer_state(1);
  for (const PeerState& s : {state, other}) f.peer->heartbeat(s);
  EXPECT_EQ(f.judged_after(3), (std::vector<PeerState>{state, state, other}));
  EXPECT_TRUE(f.still_running());
}

// Two tips at one height on one mainchain line: the one committed first wins, so the peer's B1
// (committed in M3) is not better than our A1 (committed in M2). A reorganisation of the L1 then
// orphans A1 (or it is invalidated): our tip moves back to A0 and B1 is better. The peer, still on
// B1, repeats its state; it is judged again and B1's headers are requested. Before, the repeated
// state was never judged again, and the node stayed behind its peer for good.
TEST(ConnectionTask, AStateJudgedNotBetterIsJudgedAgainOnItsNextHeartbeatOnceOurTipMovedBack) {
  TaskFixture f(true);
  std::vector<MainBlockHash> m;
  for (uint32_t k = 0; k <= 3; ++k) m.push_back(archive::testing::main_hash(k));
  const Header a0 = archive::testing::side_header(std::nullopt, m[0], 1);
  const Header a1 = archive::testing::side_header(a0.hash(), m[1], 2);
  const Header b1 = archive::testing::side_header(a0.hash(), m[2], 3);  // not stored: the peer has it
  auto set_own_tip = [&](const Header& tip, uint32_t height) {
    auto txn = f.chain.env().begin_write();
    f.chain.state().dbs().tip.put(txn, {}, tip.hash());
    f.chain.state().dbs().height.put(txn, {}, height);
    txn.commit();
  };
  {
    const std::vector<std::optional<BlockHash>> commits = {std::nullopt, a0.hash(), a1.hash(), b1.hash()};
    auto txn = f.chain.env().begin_write();
    for (uint32_t k = 0; k <= 3; ++k) {
      f.archive.put_main_header_info(txn, archive::testing::header_info(m[k], k ? m[k - 1] : MainBlockHash(), k));
      f.archive.put_main_block_info(txn, m[k], {.bmm_commitment = commits[k], .events = {}});
      f.archive.side_tips().connect_mainchain_tip(txn, f.archive.get_main_header_info(txn, m[k]), std::nullopt);
    }
    f.archive.put_header(txn, a0);
    f.archive.put_header(txn, a1);
    txn.commit();
  }
  set_own_tip(a1, 1);
  const PeerState state{TipInfo{.block_height = 1, .tip = {.block_hash = b1.hash(), .main_block_hash = m[3]},
                                .total_work = f.archive.get_total_work(f.chain.env().begin_read(), m[3])},
                        types::VERSION};
  f.peer->heartbeat(state);
  f.peer->heartbeat(state);
  ASSERT_TRUE(f.still_running());  // both heartbeats handled
  ASSERT_EQ(f.judged_after(1), std::vector<PeerState>{state});

  auto log = std::make_shared<quorvel_sim::testing::Captured>();
  platform::log::set_sink(log);
  set_own_tip(a0, 0);
  ++*f.tip_rewinds;
  f.peer->heartbeat(state);
  std::optional<HostilePeer::NodeRequest> request = f.peer->next_request();
  platform::log::set_sink(nullptr);
  ASSERT_TRUE(request) << "the repeated state was not judged again";
  const auto* sent = std::get_if<GetHeadersRequest>(&request->message);
  ASSERT_TRUE(sent) << platform::record::debug_string(request->message);
  EXPECT_EQ(sent->end, b1.hash());
  EXPECT_EQ(log->count(platform::log::Level::Debug, "our tip moved back since this peer state was judged"), 1u);

  // Judged again once per move back: the peer repeating it afterwards is not judged again.
  const PeerState other = peer_state(1);
  for (const PeerState& s : {state, other}) f.peer->heartbeat(s);
  EXPECT_EQ(f.judged_after(3), (std::vector<PeerState>{state, state, other}));
  EXPECT_TRUE(f.still_running());
}

// The peer's tip names a mainchain block we lack, so judging it asks the net task for its
// ancestry; the fetch fails (the L1 server was unreachable, or the mainchain task took no
// request). The peer, still on that tip, repeats its state: it is judged again and the ancestry
// asked again. Before, the failure was only logged, the repeated state was never judged again,
// and the node stayed behind its peer for good.
TEST(ConnectionTask, AStateWhoseMainchainAncestryFetchFailedIsJudgedAgainOnItsNextHeartbeat) {
  TaskFixture f(true);
  const MainBlockHash unknown = archive::testing::main_hash(1);
  const Header tip = archive::testing::side_header(std::nullopt, unknown);
  const PeerState state{TipInfo{.block_height = 0, .tip = {.block_hash = tip.hash(), .main_block_hash = unknown},
                                .total_work = {}},
                        types::VERSION};
  const PeerStateId id(state);
  auto asked_ancestry = [&] {
    std::optional<Info> info = f.next_info();
    const auto* need = info ? std::get_if<info::NeedMainchainAncestors>(&*info) : nullptr;
    return need && need->main_hash == unknown && need->peer_state_id == id;
  };
  f.peer->heartbeat(state);
  f.peer->heartbeat(state);
  ASSERT_TRUE(f.still_running());  // both heartbeats handled
  ASSERT_TRUE(asked_ancestry());
  ASSERT_EQ(f.judged_after(1), std::vector<PeerState>{state});

  auto log = std::make_shared<quorvel_sim::testing::Captured>();
  platform::log::set_sink(log);
  f.internal_tx->send(internal_message::MainchainAncestorsError{
      std::make_exception_ptr(platform::Error("the mainchain task took no request")), id});
  const bool failure_handled =
      eventually([&] { return log->count(platform::log::Level::Error, "Error fetching mainchain ancestors") == 1; });
  f.peer->heartbeat(state);
  const bool asked_again = asked_ancestry();
  platform::log::set_sink(nullptr);
  ASSERT_TRUE(failure_handled);
  EXPECT_TRUE(asked_again) << "the repeated state was not judged again";
  EXPECT_EQ(log->count(platform::log::Level::Debug, "the mainchain ancestry of this peer state could not be had"), 1u);

  // Judged again once per failure: the peer repeating it afterwards is not judged again.
  const PeerState other = peer_state(1);
  for (const PeerState& s : {state, other}) f.peer->heartbeat(s);
  EXPECT_EQ(f.judged_after(3), (std::vector<PeerState>{state, state, other}));
  EXPECT_TRUE(f.still_running());
}

TEST(ConnectionTask, AFloodOfDistinctHeartbeatsKeepsJobsAndStatesBounded) {
  TaskFixture f;
  f.gated = true;
  constexpr uint64_t kStates = 10'000;
  for (uint64_t n = 0; n < kStates; ++n) f.peer->heartbeat(peer_state(n));
  // Answered only once every heartbeat before it has been handled.
  EXPECT_TRUE(f.peer->ask(encode_request(kTaskMagic, Request(GetBlockRequest{BlockHash()}))));
  f.open_gate.set_value();
  // The first job was blocked and 63 more waited; the rest were not queued.
  EXPECT_EQ(f.judged_after(kMaxPeerStateJobs).size(), kMaxPeerStateJobs);
  EXPECT_TRUE(f.still_running());
  {
    std::lock_guard lock(f.judged_mutex);
    EXPECT_EQ(f.judged.size(), kMaxPeerStateJobs);
  }
  // An old state without a job has made room for newer ones.
  f.internal_tx->send(internal_message::Headers{PeerStateId(peer_state(kStates / 2))});
  EXPECT_EQ(f.ended_with(), "missing peer state for id " + PeerStateId(peer_state(kStates / 2)).to_string());
}

TEST(ConnectionTask, PushedTransactions) {
  enum class Kind { Valid, NoInputs, UnknownInput, GameDeposit };
  struct Case {
    Kind kind;
    bool accepted;
    bool connection_ends;
  };
  for (const Case& c : std::vector<Case>{{Kind::Valid, true, false},
                                         {Kind::NoInputs, false, true},
                                         {Kind::UnknownInput, false, false},
                                         {Kind::GameDeposit, false, false}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    TaskFixture f;
    const auto funded = f.chain.fund({1000});
    const state::testing::Coin coin = state::testing::coinbase_coin(funded, 0);
    AuthorizedTransaction tx;
    switch (c.kind) {
      case Kind::Valid:
        tx = f.chain.transfer(coin, 10);
        break;
      case Kind::NoInputs:
        tx.transaction.outputs.push_back(state::testing::value_output(f.chain.wallet().new_address(), 5));
        break;
      case Kind::UnknownInput: {
        const auto unconnected = f.chain.build({state::testing::value_output(f.chain.wallet().new_address(), 500)}, {});
        tx = f.chain.transfer(state::testing::coinbase_coin(unconnected, 0), 10);
        break;
      }
      case Kind::GameDeposit:
        tx = f.chain.wallet().spend({coin}, {state::testing::game_deposit_output(900)});
        break;
    }
    const Txid txid = tx.transaction.txid();
    std::optional<ResponseMessage> answer = f.peer->ask(encode_request(kTaskMagic, Request(PushTransactionRequest{tx})));
    EXPECT_EQ(answer, c.accepted ? ResponseMessage(TransactionAccepted{txid}) : ResponseMessage(TransactionRejected{txid}));
    if (c.accepted) {
      std::optional<Info> info = f.next_info();
      ASSERT_TRUE(info && std::holds_alternative<info::NewTransaction>(*info));
      EXPECT_EQ(std::get<info::NewTransaction>(*info).transaction, tx);
    }
    if (c.connection_ends) {
      EXPECT_EQ(f.ended_with(), "state error: failed to verify authorization");
    } else {
      // Still served.
      EXPECT_TRUE(f.peer->ask(encode_request(kTaskMagic, Request(GetBlockRequest{BlockHash()}))));
      EXPECT_TRUE(f.still_running());
    }
  }
}

TEST(ConnectionTask, APeerRepushingATransactionWaitsForTheNetTaskToKeepUp) {
  TaskFixture f;
  const auto funded = f.chain.fund({1000});
  const AuthorizedTransaction tx = f.chain.transfer(state::testing::coinbase_coin(funded, 0), 10);
  const Bytes push = encode_request(kTaskMagic, Request(PushTransactionRequest{tx}));
  const ResponseMessage accepted = TransactionAccepted{tx.transaction.txid()};
  // The net task holds every report it was given and handles none.
  std::vector<Info> unhandled;
  for (std::size_t i = 0; i < kMaxUnhandledTransactions; ++i) {
    ASSERT_EQ(f.peer->ask(push), std::optional(accepted)) << i;
    std::optional<Info> info = f.next_info();
    ASSERT_TRUE(info && std::holds_alternative<info::NewTransaction>(*info)) << i;
    unhandled.push_back(std::move(*info));
  }
  // One more is answered, but reported only once the net task has handled an earlier one: the
  // task says it waits for a report slot, and nothing is reported meanwhile.
  auto log = std::make_shared<quorvel_sim::testing::Captured>();
  platform::log::set_sink(log);
  ASSERT_EQ(f.peer->ask(push), std::optional(accepted));
  const bool parked = eventually([&] {
    return log->count(platform::log::Level::Debug, "every transaction report slot is in use") >= 1;
  });
  platform::log::set_sink(nullptr);
  ASSERT_TRUE(parked);
  EXPECT_FALSE(f.next_info(0ms));
  unhandled.pop_back();
  std::optional<Info> info = f.next_info();
  ASSERT_TRUE(info && std::holds_alternative<info::NewTransaction>(*info));
  EXPECT_TRUE(f.peer->ask(encode_request(kTaskMagic, Request(GetBlockRequest{BlockHash()}))));
  EXPECT_TRUE(f.still_running());
}

TEST(ConnectionTask, AFailedOutboundRequestIsReportedAndTheConnectionStays) {
  TaskFixture f;
  AuthorizedTransaction tx;
  f.internal_tx->send(internal_message::ForwardRequest{Request(PushTransactionRequest{tx})});
  std::optional<HostilePeer::NodeRequest> request = f.peer->next_request();
  ASSERT_TRUE(request);
  f.peer->answer(std::move(request->answer), {0, 0, 0, 0});  // a foreign magic
  std::optional<Info> info = f.next_info();
  ASSERT_TRUE(info && std::holds_alternative<info::Error>(*info));
  EXPECT_EQ(platform::render_chain(std::get<info::Error>(*info).err),
            "Failed to receive response from peer: received incorrect magic: 00000000");
  EXPECT_FALSE(f.received->load());  // nothing intact arrived yet
  EXPECT_TRUE(f.peer->ask(encode_request(kTaskMagic, Request(GetHeadersRequest{{}, BlockHash()}))));
  EXPECT_TRUE(f.received->load());
  EXPECT_TRUE(f.still_running());
}

}  // namespace
}  // namespace halvern::net::peer
