// A node's connections against hostile peers: raw clients that send hand-built frames over the
// real QUIC endpoint. Each peer binds its own loopback address; the node's clock (tick, inbound
// time-out, rate limiters) is driven by hand, never by waiting on it.

#include <gtest/gtest.h>

#include "lib/archive/test_support.hpp"
#include "lib/net/peer/connection_handle.hpp"
#include "lib/state/test_support.hpp"
#include "platform/quic/certificate.hpp"
#include "tests/support/captured_log.hpp"
#include "tests/support/hostile_peer.hpp"
#include "platform/async/eventually.hpp"

namespace halvern::net::peer {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace quic = platform::quic;
namespace async = platform::async;
using MainBlockHash = platform::bitcoin::BlockHash;
using testing::HostilePeer;

const uint32_t kMagic = network_magic(halvern_types::Network::Regtest);

// A node's side of the peer protocol: its chain state and archive, its endpoint on 127.0.0.1, and
// a connection task for every peer it accepts.
struct Node {
  struct Peer {
    ConnectionHandle handle;
    InfoReceiver infos;
  };

  explicit Node(quic::Config config = {})
      : server(rt.executor(), quic::SocketAddress{asio::ip::make_address("127.0.0.1"), 0}, config,
               quic::generate_self_signed({quic::DnsName{"localhost"}})) {}

  // Accepts the next connection and starts its task.
  Peer accept() {
    std::optional<quic::Connection> ours = rt.block_on(server.accept());
    if (!ours) throw std::runtime_error("endpoint closed");
    ConnectionContext context{chain.env(), archive, halvern_types::net::peer::ResolvedAddress{}, chain.state(),
                              state::testing::kBatchKey, kMagic};
    auto [handle, infos] =
        peer::handle(rt.handle(), std::move(context), Connection(*ours, kMagic, clock), mailbox::Timing{clock});
    return Peer{std::move(handle), std::move(infos)};
  }
  std::optional<Info> next_info(InfoReceiver& infos, async::Duration limit = 10s) {
    try {
      return rt.block_on([](InfoReceiver& r, async::Duration l) -> asio::awaitable<std::optional<Info>> {
        std::shared_ptr<async::Clock> real = async::steady_clock();
        co_return co_await async::timeout(*real, l, r.next());
      }(infos, limit));
    } catch (const async::TimedOut&) {
      return std::nullopt;
    }
  }
  // Waits (real time, bounded) until `n` waits are registered on the node's clock.
  void wait_for_sleepers(std::size_t n) {
    EXPECT_TRUE(async::testing::eventually([&] { return clock->sleepers() >= n; }));
  }

  async::Runtime rt{2, 2};
  state::testing::TestChain chain;
  archive::Archive archive = archive::Archive::open(chain.env());
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  quic::Endpoint server;
};

std::string error_text(const std::optional<Info>& info) {
  if (!info || !std::holds_alternative<info::Error>(*info)) return "no error info";
  return platform::render_chain(std::get<info::Error>(*info).err);
}

TEST(HostilePeer, PushedTransactionsAreRejectedAndOnlyProvenFaultsEndTheConnection) {
  struct Case {
    std::string name;
    bool spent_input;  // else: no inputs, so no valid authorization
    bool connection_ends;
  };
  for (const Case& c : {Case{"no inputs", false, true}, Case{"spent input", true, false}}) {
    SCOPED_TRACE(c.name);
    Node node;
    HostilePeer peer(node.rt, 2, node.server.local_address(), kMagic);
    Node::Peer ours = node.accept();
    AuthorizedTransaction tx;
    if (c.spent_input) {
      const auto funded = node.chain.fund({1000});
      const state::testing::Coin coin = state::testing::coinbase_coin(funded, 0);
      node.chain.connect(node.chain.build({}, {node.chain.transfer(coin, 10)}));
      tx = node.chain.transfer(coin, 20);  // the coin is spent now
    } else {
      tx.transaction.outputs.push_back(state::testing::value_output(node.chain.wallet().new_address(), 5));
    }
    const Txid txid = tx.transaction.txid();
    EXPECT_EQ(peer.ask(encode_request(kMagic, Request(PushTransactionRequest{tx}))),
              std::optional(ResponseMessage(TransactionRejected{txid})));
    if (c.connection_ends) {
      EXPECT_EQ(error_text(node.next_info(ours.infos)), "state error: failed to verify authorization");
      EXPECT_TRUE(peer.closed_within(5s));
    } else {
      // Answered after the rejection, so the connection was kept.
      EXPECT_TRUE(peer.ask(encode_request(kMagic, Request(GetBlockRequest{BlockHash()}))));
      EXPECT_FALSE(peer.closed_within(0ms));
    }
  }
}

TEST(HostilePeer, FalseMainchainClaimsEndTheConnectionWithABan) {
  struct Case {
    std::string name;
    uint64_t claimed_work;
    bool committed;  // the mainchain block commits to the claimed tip
  };
  for (const Case& c : {Case{"wrong total work", 2, true}, Case{"no BMM commitment", 1, false}}) {
    SCOPED_TRACE(c.name);
    Node node;
    const MainBlockHash main = archive::testing::main_hash(1);
    const Header claimed = archive::testing::side_header(std::nullopt, main, 7);
    {
      auto txn = node.chain.env().begin_write();
      node.archive.put_main_header_info(txn, archive::testing::header_info(main, MainBlockHash(), 0, 1));
      node.archive.put_main_block_info(
          txn, main,
          types::proto::mainchain::BlockInfo{.bmm_commitment = c.committed ? std::optional(claimed.hash()) : std::nullopt,
                                             .events = {}});
      txn.commit();
    }
    HostilePeer peer(node.rt, 2, node.server.local_address(), kMagic);
    Node::Peer ours = node.accept();
    peer.heartbeat(PeerState{TipInfo{0, Tip{claimed.hash(), main}, c.claimed_work}, halvern_types::Version{0, 18, 6}});
    std::optional<Info> info = node.next_info(ours.infos);
    ASSERT_TRUE(info && std::holds_alternative<info::Error>(*info));
    const error::Error& err = std::get<info::Error>(*info).err;
    EXPECT_EQ(platform::render_chain(err).rfind("Blocking task error: peer should be banned", 0), 0u)
        << platform::render_chain(err);
    EXPECT_FALSE(err.may_reconnect());
    EXPECT_TRUE(peer.closed_within(5s));
  }
}

TEST(HostilePeer, AClaimedHeightOfFourBillionKeepsTheHeadersCapClamped) {
  Node node;
  const MainBlockHash main = archive::testing::main_hash(1);
  const Header claimed = archive::testing::side_header(std::nullopt, main, 7);
  {
    auto txn = node.chain.env().begin_write();
    const auto info = archive::testing::header_info(main, MainBlockHash(), 0, 1);
    node.archive.put_main_header_info(txn, info);
    node.archive.put_main_block_info(
        txn, main, types::proto::mainchain::BlockInfo{.bmm_commitment = claimed.hash(), .events = {}});
    node.archive.side_tips().connect_mainchain_tip(txn, info, std::nullopt);
    txn.commit();
  }
  HostilePeer peer(node.rt, 2, node.server.local_address(), kMagic);
  Node::Peer ours = node.accept();
  peer.heartbeat(
      PeerState{TipInfo{4'294'967'295u, Tip{claimed.hash(), main}, 1}, halvern_types::Version{0, 18, 6}});

  // The node asks for the whole branch and reads the answer within the clamped cap.
  std::optional<HostilePeer::NodeRequest> request = peer.next_request();
  ASSERT_TRUE(request && std::holds_alternative<GetHeadersRequest>(request->message));
  peer.answer(std::move(request->answer), encode_response(kMagic, Headers{{claimed}}));
  std::optional<Info> info = node.next_info(ours.infos);
  ASSERT_TRUE(info && std::holds_alternative<info::Response>(*info)) << error_text(info);
  const Request& asked = std::get<info::Response>(*info).request;
  ASSERT_TRUE(std::holds_alternative<GetHeadersRequest>(asked));
  EXPECT_EQ(std::get<GetHeadersRequest>(asked).height, 4'294'967'295u);
  EXPECT_EQ(asked.read_response_limit(), kMaxHeadersResponse);
  EXPECT_EQ(std::get<info::Response>(*info).response, ResponseMessage(Headers{{claimed}}));
}

TEST(HostilePeer, SilenceEndsTheConnectionAfterFiveSeconds) {
  Node node;
  HostilePeer peer(node.rt, 2, node.server.local_address(), kMagic);
  Node::Peer ours = node.accept();
  ASSERT_TRUE(async::testing::eventually([&] { return !peer.heartbeats().empty(); }));
  node.wait_for_sleepers(2);  // the next tick and the inbound wait
  node.clock->advance(4999ms);
  // The four ticks now due are handled (their heartbeats arrive) and the silence is not reported.
  ASSERT_TRUE(async::testing::eventually([&] { return peer.heartbeats().size() >= 5; }));
  EXPECT_FALSE(node.next_info(ours.infos, 0ms));
  node.clock->advance(1ms);
  EXPECT_EQ(error_text(node.next_info(ours.infos)), "Heartbeat timeout");
  EXPECT_TRUE(peer.closed_within(5s));
  // Our heartbeats went out meanwhile: the first at once, then one per second.
  EXPECT_GE(peer.heartbeats().size(), 1u);
}

// Floods a node built with `node_config` with headers requests from a peer that does not read.
void flood_headers(const quic::Config& node_config) {
  Node node(node_config);
  std::vector<Header> headers;
  {
    auto txn = node.chain.env().begin_write();
    const MainBlockHash main = archive::testing::main_hash(1);
    node.archive.put_main_header_info(txn, archive::testing::header_info(main, MainBlockHash(), 0));
    std::optional<BlockHash> prev;
    for (uint32_t i = 0; i < 60; ++i) {
      headers.push_back(archive::testing::side_header(prev, main, i));
      node.archive.put_header(txn, headers.back());
      prev = headers.back().hash();
    }
    txn.commit();
  }
  quic::Config small_window;
  small_window.local_stream_window = 1024;
  HostilePeer hostile(node.rt, 2, node.server.local_address(), kMagic, small_window);
  Node::Peer hostile_side = node.accept();
  HostilePeer honest(node.rt, 3, node.server.local_address(), kMagic);
  Node::Peer honest_side = node.accept();

  // Five requests fit the rate limiter's burst, so only the answer slots hold them back.
  const Bytes flood = encode_request(kMagic, Request(GetHeadersRequest{{}, headers.back().hash()}));
  // Two answers hold both slots: the third request says it waits for one, and has no answer.
  auto log = std::make_shared<quorvel_sim::testing::Captured>();
  platform::log::set_sink(log);
  std::vector<quic::RecvStream> answers;
  for (int i = 0; i < 5; ++i) answers.push_back(hostile.send_frame(flood));
  const bool parked =
      async::testing::eventually([&] { return log->count(platform::log::Level::Debug, "every answer slot is in use") >= 1; });
  platform::log::set_sink(nullptr);
  ASSERT_TRUE(parked);
  EXPECT_FALSE(hostile.read_answer(answers[2], 0ms));

  // Meanwhile the node serves the honest peer and sends its heartbeats on both connections.
  EXPECT_EQ(honest.ask(encode_request(kMagic, Request(GetBlockRequest{headers[0].hash()}))),
            std::optional(ResponseMessage(NoBlock{headers[0].hash()})));
  const std::size_t before = hostile.heartbeats().size();
  node.clock->advance(1s);
  EXPECT_TRUE(async::testing::eventually([&] { return hostile.heartbeats().size() > before; }));

  // Reading the first two answers frees the slots for the rest.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(hostile.read_answer(answers[i], 5s), std::optional(ResponseMessage(Headers{headers})));
  for (int i = 2; i < 5; ++i) EXPECT_EQ(hostile.read_answer(answers[i], 5s), std::optional(ResponseMessage(Headers{headers})));
  EXPECT_FALSE(hostile.closed_within(0ms));
  EXPECT_FALSE(honest.closed_within(0ms));
}

TEST(HostilePeer, AHeaderFloodRunsTwoAnswersAtATimeAndTheNodeKeepsServing) {
  // The hostile peer takes only 1 KiB of an answer until it reads: every headers answer (several
  // KiB) holds its slot until the peer has it all, whether the node may queue only 2 KiB per
  // stream or the whole answer.
  quic::Config small_buffer;
  small_buffer.send_buffer = 2048;
  for (const quic::Config& node_config : {small_buffer, quic::Config{}}) {
    SCOPED_TRACE(node_config.send_buffer);
    flood_headers(node_config);
  }
}

}  // namespace
}  // namespace halvern::net::peer
