#include "lib/net/peer/inbound_requests.hpp"

#include <gtest/gtest.h>

#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "lib/net/peer/test_support.hpp"
#include "platform/async/eventually.hpp"

namespace halvern::net::peer::mailbox {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace quic = platform::quic;

const uint32_t kMagic = network_magic(halvern_types::Network::Regtest);

// A peer (raw QUIC, dialling) and our side (the inbound source over the accepted connection),
// with the time-out and the limiter on one manual clock.
struct InboundFixture {
  platform::async::Runtime rt{2, 1};
  testing::LoopbackLink link{rt};
  std::optional<quic::Connection>& peer = link.dialled;
  std::shared_ptr<platform::async::ManualClock> clock = std::make_shared<platform::async::ManualClock>();
  std::shared_ptr<std::atomic<bool>> received = std::make_shared<std::atomic<bool>>(false);
  std::optional<InboundRequests> inbound;

  InboundFixture() {
    std::optional<quic::Connection>& ours = link.accepted;
    inbound.emplace(Connection(*ours, kMagic), std::make_shared<RateLimiter>(clock), received, clock);
  }

  // Sends one request stream from the peer.
  void peer_sends(const Bytes& bytes) {
    rt.block_on([](quic::Connection c, Bytes b) -> asio::awaitable<void> {
      quic::BiStream s = co_await c.open_bi(10s);
      co_await s.send.write_all(b, 10s);
      s.send.finish();
    }(*peer, bytes));
  }
  void wait_for_sleeper() {
    ASSERT_TRUE(platform::async::testing::eventually([&] { return clock->sleepers() > 0; }));
    ASSERT_EQ(clock->sleepers(), 1u);
  }
};

// Reads one item; it must be a request.
RequestMessage expect_request(InboundFixture& f) {
  std::optional<InboundItem> item = f.rt.block_on(f.inbound->next());
  if (!item || !std::holds_alternative<InboundRequest>(*item)) {
    ADD_FAILURE() << "no request";
    return Heartbeat{};
  }
  return std::get<InboundRequest>(*item).message;
}

TEST(InboundRequests, FloodIsPacedByTheLimiter) {
  InboundFixture f;
  GetHeadersRequest get;
  const Bytes bytes = encode_request(kMagic, Request(get));
  for (int i = 0; i < 7; ++i) f.peer_sends(bytes);

  // A burst of 50,000 cells: five GetHeaders (10,000 each) are charged at once, the sixth is
  // charged only 200 ms later, so the seventh stream is not read before then.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(expect_request(f), RequestMessage(get));
  EXPECT_TRUE(f.received->load());
  auto reading = f.rt.handle().spawn(f.inbound->next());
  f.wait_for_sleeper();
  f.clock->advance(199ms);
  EXPECT_EQ(f.clock->sleepers(), 1u);  // the limiter's wait is not over: the reader cannot go on
  EXPECT_FALSE(reading.is_finished());
  f.clock->advance(1ms);
  std::optional<InboundItem> seventh = f.rt.block_on(reading.join());
  ASSERT_TRUE(seventh && std::holds_alternative<InboundRequest>(*seventh));
}

TEST(InboundRequests, SilenceEndsTheSourceWithHeartbeatTimeout) {
  InboundFixture f;
  f.peer_sends(encode_heartbeat(kMagic, PeerState{}));
  EXPECT_EQ(expect_request(f), RequestMessage(Heartbeat{}));

  // A heartbeat costs one cell: no limiter wait, so the only sleeper is the 5 s time-out.
  auto reading = f.rt.handle().spawn(f.inbound->next());
  f.wait_for_sleeper();
  f.clock->advance(4999ms);
  EXPECT_EQ(f.clock->sleepers(), 1u);  // the time-out has not fired: the reader cannot end
  EXPECT_FALSE(reading.is_finished());
  f.clock->advance(1ms);
  std::optional<InboundItem> item = f.rt.block_on(reading.join());
  ASSERT_TRUE(item && std::holds_alternative<error::mailbox::Error>(*item));
  EXPECT_EQ(platform::render_chain(std::get<error::mailbox::Error>(*item)), "Heartbeat timeout");

  // Nothing follows, even when the peer speaks again.
  f.peer_sends(encode_heartbeat(kMagic, PeerState{}));
  EXPECT_FALSE(f.rt.block_on(f.inbound->next()));
}

TEST(InboundRequests, ReceiveFailureEndsTheSource) {
  InboundFixture f;
  f.peer_sends(encode_heartbeat(network_magic(halvern_types::Network::Mainnet), PeerState{}));
  std::optional<InboundItem> item = f.rt.block_on(f.inbound->next());
  ASSERT_TRUE(item && std::holds_alternative<error::mailbox::Error>(*item));
  const auto& e = std::get<error::mailbox::Error>(*item);
  EXPECT_EQ(e.kind(), error::mailbox::Error::Kind::ReceiveRequest);
  EXPECT_FALSE(e.may_reconnect());
  EXPECT_FALSE(f.received->load());
  EXPECT_FALSE(f.rt.block_on(f.inbound->next()));
}

}  // namespace
}  // namespace halvern::net::peer::mailbox
