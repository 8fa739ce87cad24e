/*
 * Drives `connect` and `handle` over real QUIC endpoints on loopback and checks what the returned
 * handle and `Info` receiver show. The tests cover a dial that succeeds, a dial that nobody
 * answers, and an accepted connection whose handle is dropped. Each test builds a `Fixture` first,
 * so the runtime and chain outlive the endpoints and handles declared after it. The connection's
 * timers get a manual clock that nothing here advances, while waits for reports use real time.
 */
#include "lib/net/peer/connection_handle.hpp"

#include <gtest/gtest.h>

#include "lib/state/test_support.hpp"
#include "platform/quic/certificate.hpp"
#include "platform/async/eventually.hpp"

namespace halvern::net::peer {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace quic = platform::quic;
namespace async = platform::async;
using halvern_types::net::peer::ConnectionStatus;

const uint32_t kMagic = network_magic(halvern_types::Network::Regtest);

struct Fixture {
  async::Runtime rt{2, 2};
  state::testing::TestChain chain;
  archive::Archive archive = archive::Archive::open(chain.env());
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  // Port 0 lets the system pick a free port, so tests dial an endpoint's `local_address()` rather
  // than this value.
  quic::SocketAddress loopback{asio::ip::make_address("127.0.0.1"), 0};

  ConnectionContext context() const {
    return ConnectionContext{chain.env(), archive, halvern_types::net::peer::ResolvedAddress{}, chain.state(),
                             state::testing::kBatchKey, kMagic};
  }
  // Empty both when `limit` passes and when the receiver itself yields nothing; callers cannot
  // tell the two apart.
  std::optional<Info> next_info(InfoReceiver& infos, async::Duration limit = 10s) {
    try {
      return rt.block_on([](InfoReceiver& r, async::Duration l) -> asio::awaitable<std::optional<Info>> {
        co_return co_await async::timeout(*async::steady_clock(), l, r.next());
      }(infos, limit));
    } catch (const async::TimedOut&) {
      return std::nullopt;
    }
  }
};

TEST(ConnectionHandle, ADialIsConnectingUntilItsHandshakeCompletes) {
  Fixture f;
  quic::Endpoint server{f.rt.executor(), f.loopback, {}, quic::generate_self_signed({quic::DnsName{"localhost"}})};
  quic::Endpoint client{f.rt.executor(), f.loopback, {}, std::nullopt};
  auto [handle, infos] = connect(f.rt.handle(), client.connect(server.local_address(), "localhost"), f.context(),
                                 mailbox::Timing{f.clock});
  EXPECT_EQ(handle.connection_status(), ConnectionStatus::Connecting);
  std::optional<quic::Connection> accepted = f.rt.block_on(server.accept());
  ASSERT_TRUE(accepted);
  // The dialling task sets its flag independently of the server's `accept` returning, so the
  // status has to be polled.
  EXPECT_TRUE(platform::async::testing::eventually([&] { return handle.connection_status() != ConnectionStatus::Connecting; }));
  EXPECT_EQ(handle.connection_status(), ConnectionStatus::Connected);
  // The accepting side is a bare QUIC connection that sends no request or answer, and a handshake
  // alone must not count as a message.
  EXPECT_FALSE(handle.received_msg_successfully());
}

TEST(ConnectionHandle, AFailedHandshakeIsReportedOnce) {
  Fixture f;
  // Nobody listens on this socket: the handshake times out.
  quic::Endpoint silent{f.rt.executor(), f.loopback, {}, std::nullopt};
  quic::Config config;
  // Far below the 10 s that `next_info` waits by default, so the failure arrives before that wait
  // gives up.
  config.handshake_timeout = 200ms;
  quic::Endpoint client{f.rt.executor(), f.loopback, config, std::nullopt};
  auto [handle, infos] = connect(f.rt.handle(), client.connect(silent.local_address(), "localhost"), f.context(),
                                 mailbox::Timing{f.clock});
  std::optional<Info> info = f.next_info(infos);
  ASSERT_TRUE(info && std::holds_alternative<info::Error>(*info));
  EXPECT_EQ(std::get<info::Error>(*info).err.kind(), error::Error::Kind::Connection);
  EXPECT_EQ(handle.connection_status(), ConnectionStatus::Connecting);
  // A second report would show up here; the first was already taken from the channel above.
  EXPECT_FALSE(f.next_info(infos, 100ms));
}

TEST(ConnectionHandle, AnAcceptedConnectionIsConnectedAndDroppingItsHandleReportsNothing) {
  Fixture f;
  quic::Endpoint server{f.rt.executor(), f.loopback, {}, quic::generate_self_signed({quic::DnsName{"localhost"}})};
  quic::Endpoint client{f.rt.executor(), f.loopback, {}, std::nullopt};
  quic::Connection dialled = client.connect(server.local_address(), "localhost");
  f.rt.block_on(dialled.handshake());
  std::optional<quic::Connection> accepted = f.rt.block_on(server.accept());
  // The optional lets the test destroy the handle at a chosen point instead of at scope end.
  std::optional<std::pair<ConnectionHandle, InfoReceiver>> started;
  started.emplace(handle(f.rt.handle(), f.context(), Connection(*accepted, kMagic, f.clock), mailbox::Timing{f.clock}));
  EXPECT_EQ(started->first.connection_status(), ConnectionStatus::Connected);
  // Moved out first because the reset below destroys the whole pair, receiver included.
  InfoReceiver infos = std::move(started->second);
  started.reset();  // drops the handle: the task is aborted
  EXPECT_FALSE(f.next_info(infos, 200ms));
}

}  // namespace
}  // namespace halvern::net::peer
