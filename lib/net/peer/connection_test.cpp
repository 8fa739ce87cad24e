#include "lib/net/peer/connection.hpp"

#include "lib/net/peer/error/error.hpp"

#include <gtest/gtest.h>

#include "lib/net/peer/test_support.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "platform/async/eventually.hpp"

namespace halvern::net::peer {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace quic = platform::quic;
using halvern_types::Network;

const uint32_t kMainnetMagic = network_magic(Network::Mainnet);

// Two endpoints on loopback with one connection between them; the tests speak through a peer
// `Connection` on one side and raw QUIC streams on the other.
struct Link2 {
  platform::async::Runtime rt{2, 1};
  testing::LoopbackLink link{rt};
  std::optional<quic::Connection>& dialled = link.dialled;
  std::optional<quic::Connection>& accepted = link.accepted;

  template <class T>
  T run(asio::awaitable<T> body) { return rt.block_on(std::move(body)); }
};

// Writes `bytes` on a new stream of `c` and finishes it. A reader that refuses the bytes may
// stop the stream before the write is done; that is no failure here.
asio::awaitable<void> send_raw(quic::Connection c, Bytes bytes) {
  quic::BiStream s = co_await c.open_bi(10s);
  try {
    co_await s.send.write_all(bytes, 10s);
    s.send.finish();
  } catch (const quic::WriteError& e) {
    EXPECT_EQ(e.kind(), quic::WriteError::Kind::Stopped);
  }
}

// Reads one whole request stream and answers it with `answer` (raw bytes).
asio::awaitable<Bytes> answer_raw(quic::Connection c, Bytes answer) {
  quic::BiStream s = co_await c.accept_bi();
  Bytes request = co_await s.recv.read_to_end(1 << 20);
  try {
    co_await s.send.write_all(answer, 10s);
    s.send.finish();
  } catch (const quic::WriteError& e) {  // a refused answer may be stopped before it is done
    EXPECT_EQ(e.kind(), quic::WriteError::Kind::Stopped);
  }
  co_return request;
}

Bytes padded(Bytes b, std::size_t total) {
  b.resize(total, 0);
  return b;
}

PeerState a_state() {
  PeerState s;
  s.version = {0, 18, 6};
  return s;
}

std::string text_of(const std::exception& e) { return platform::render_chain(e); }

TEST(PeerConnection, ResponseReadTimeout) {
  EXPECT_EQ(response_read_timeout(0), 5s);
  EXPECT_EQ(response_read_timeout(256), 5s);
  EXPECT_EQ(response_read_timeout(65'536), 6s);
  EXPECT_EQ(response_read_timeout(10'485'760), 165s);
}

TEST(PeerConnection, RequestHeartbeatAndResponseRoundTrip) {
  Link2 l;
  Connection ours(*l.dialled, kMainnetMagic);
  Connection theirs(*l.accepted, kMainnetMagic);
  EXPECT_EQ(ours.addr(), l.link.server.local_address());

  // A heartbeat arrives as a request and nothing is read back on its stream.
  l.run(ours.send_heartbeat(a_state()));
  InboundRequest hb = l.run(theirs.receive_request());
  EXPECT_EQ(hb.message, RequestMessage(Heartbeat{a_state()}));

  GetBlockRequest get;
  get.block_hash = BlockHash(halvern_types::hashes::Hash{7, 7, 7});
  get.height = 3;
  const Request request(get);  // outlives the task that sends it
  auto asking = l.rt.handle().spawn(ours.send_request(request));
  InboundRequest in = l.run(theirs.receive_request());
  ASSERT_TRUE(std::holds_alternative<GetBlockRequest>(in.message));
  EXPECT_EQ(std::get<GetBlockRequest>(in.message).block_hash, get.block_hash);
  EXPECT_FALSE(std::get<GetBlockRequest>(in.message).height);  // local fields never travel
  l.run(theirs.send_response(std::move(in.send), ResponseMessage(NoBlock{get.block_hash})));
  ReceiveResult answer = l.run(asking.join());
  ASSERT_TRUE(std::holds_alternative<ResponseMessage>(answer));
  EXPECT_EQ(std::get<ResponseMessage>(answer), ResponseMessage(NoBlock{get.block_hash}));

  // An answer encoded ahead goes out with the magic in front.
  auto asking2 = l.rt.handle().spawn(ours.send_request(request));
  InboundRequest in2 = l.run(theirs.receive_request());
  l.run(theirs.send_serialized_response(std::move(in2.send), encode_response_body(ResponseMessage(NoBlock{}))));
  ReceiveResult answer2 = l.run(asking2.join());
  ASSERT_TRUE(std::holds_alternative<ResponseMessage>(answer2));
  EXPECT_EQ(std::get<ResponseMessage>(answer2), ResponseMessage(NoBlock{}));
}

// A PushTransaction answer may take 256 bytes after the magic; a request 102,400.
TEST(PeerConnection, ReadCapsAcceptTheLimitAndRefuseOneMore) {
  Link2 l;
  Connection ours(*l.dialled, kMainnetMagic);
  const Request push(PushTransactionRequest{});
  for (std::size_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    auto asking = l.rt.handle().spawn(ours.send_request(push));
    Bytes answer = encode_response(kMainnetMagic, ResponseMessage(TransactionAccepted{}));
    answer = padded(answer, 4 + 256 + extra);
    l.run(answer_raw(*l.accepted, answer));
    ReceiveResult result = l.run(asking.join());
    if (extra == 0) {
      ASSERT_TRUE(std::holds_alternative<ResponseMessage>(result));
      EXPECT_EQ(std::get<ResponseMessage>(result), ResponseMessage(TransactionAccepted{}));
    } else {
      ASSERT_TRUE(std::holds_alternative<error::connection::ReceiveResponse>(result));
      const auto& e = std::get<error::connection::ReceiveResponse>(result);
      EXPECT_EQ(e.inner().kind(), error::connection::Receive::Kind::ReadToEnd);
      EXPECT_TRUE(error::Error(e).may_reconnect());
    }
  }

  Connection theirs(*l.accepted, kMainnetMagic);
  const Bytes heartbeat = encode_heartbeat(kMainnetMagic, a_state());
  for (std::size_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    auto sending = l.rt.handle().spawn(send_raw(*l.dialled, padded(heartbeat, 4 + 102'400 + extra)));
    if (extra == 0) {
      EXPECT_EQ(l.run(theirs.receive_request()).message, RequestMessage(Heartbeat{a_state()}));
    } else {
      try {
        l.run(theirs.receive_request());
        ADD_FAILURE() << "a request over the cap was read";
      } catch (const error::connection::ReceiveRequest& e) {
        EXPECT_EQ(e.inner().kind(), error::connection::Receive::Kind::ReadToEnd);
      }
    }
    l.run(sending.join());
  }
}

// What arrives before the message decides: a short stream, another network's magic.
TEST(PeerConnection, ShortStreamAndForeignMagicAreRefused) {
  Link2 l;
  Connection theirs(*l.accepted, kMainnetMagic);
  struct Case {
    Bytes bytes;
    std::string chain;
    bool may_reconnect;
  };
  const Case cases[] = {
      {{0x51, 0x52}, "Failed to receive request from peer: failed to read magic bytes: ", true},
      {encode_heartbeat(network_magic(Network::Regtest), a_state()),
       "Failed to receive request from peer: received incorrect magic: 5152566c", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain);
    auto sending = l.rt.handle().spawn(send_raw(*l.dialled, c.bytes));
    try {
      l.run(theirs.receive_request());
      ADD_FAILURE() << "refused bytes were read as a request";
    } catch (const error::connection::ReceiveRequest& e) {
      EXPECT_EQ(text_of(e).substr(0, c.chain.size()), c.chain);
      EXPECT_EQ(e.may_reconnect(), c.may_reconnect);
    }
    l.run(sending.join());
  }

  // The same on an answer.
  Connection ours(*l.dialled, kMainnetMagic);
  const Request push(PushTransactionRequest{});
  auto asking = l.rt.handle().spawn(ours.send_request(push));
  l.run(answer_raw(*l.accepted, encode_response(network_magic(Network::Regtest), ResponseMessage(NoBlock{}))));
  ReceiveResult result = l.run(asking.join());
  ASSERT_TRUE(std::holds_alternative<error::connection::ReceiveResponse>(result));
  EXPECT_EQ(text_of(std::get<error::connection::ReceiveResponse>(result)),
            "Failed to receive response from peer: received incorrect magic: 5152566c");
}

// A peer that never answers: the read ends after the time-out, counted from the finished
// request, on the connection's own clock.
TEST(PeerConnection, UnansweredRequestTimesOut) {
  Link2 l;
  auto clock = std::make_shared<platform::async::ManualClock>();
  Connection ours(*l.dialled, kMainnetMagic, clock);
  const Request push(PushTransactionRequest{});
  auto asking = l.rt.handle().spawn(ours.send_request(push));
  quic::BiStream held = l.run(l.accepted->accept_bi());
  Bytes request = l.run(held.recv.read_to_end(1 << 20));
  EXPECT_EQ(decode_request(ByteView(request).subspan(4)), RequestMessage(PushTransactionRequest{}));
  ASSERT_TRUE(platform::async::testing::eventually([&] { return clock->sleepers() > 0; }));
  ASSERT_EQ(clock->sleepers(), 1u);
  clock->advance(4s);
  EXPECT_EQ(clock->sleepers(), 1u);  // the time-out has not fired: the read cannot end
  EXPECT_FALSE(asking.is_finished());
  clock->advance(1s);
  ReceiveResult result = l.run(asking.join());
  ASSERT_TRUE(std::holds_alternative<error::connection::ReceiveResponse>(result));
  EXPECT_EQ(text_of(std::get<error::connection::ReceiveResponse>(result)),
            "Failed to receive response from peer: timed out waiting for response");
}

// A lost connection is a send failure with the QUIC error as its cause.
TEST(PeerConnection, SendOnAClosedConnectionFails) {
  Link2 l;
  Connection ours(*l.dialled, kMainnetMagic);
  l.dialled->close(0, "");
  try {
    l.run(ours.send_heartbeat(a_state()));
    ADD_FAILURE() << "a heartbeat went out on a closed connection";
  } catch (const error::connection::SendHeartbeat& e) {
    EXPECT_EQ(e.inner().kind(), error::connection::Send::Kind::Connection);
    EXPECT_TRUE(e.may_reconnect());
  }
}

}  // namespace
}  // namespace halvern::net::peer
