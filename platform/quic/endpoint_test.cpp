#include "platform/quic/endpoint.hpp"

#include "platform/async/eventually.hpp"
#include "platform/async/runtime.hpp"
#include "platform/quic/certificate.hpp"
#include "platform/quic/internal.hpp"
#include "platform/quic/test_support.hpp"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <ngtcp2/ngtcp2.h>

#include <poll.h>

#include <atomic>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

namespace platform::quic {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using Kind = ConnectionError::Kind;

const SocketAddress kLoopback{asio::ip::make_address("127.0.0.1"), 0};

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 11));
  return b;
}

ServerIdentity identity() { return generate_self_signed({DnsName{"localhost"}}); }

// Answers every stream of every accepted connection with the request bytes reversed.
asio::awaitable<void> echo_server(Endpoint server) {
  std::vector<platform::async::JoinHandle<void>> conns;
  while (auto conn = co_await server.accept()) {
    conns.push_back(platform::async::spawn(co_await asio::this_coro::executor, [](Connection c) -> asio::awaitable<void> {
      std::vector<platform::async::JoinHandle<void>> streams;
      for (;;) {
        BiStream s = co_await c.accept_bi();
        streams.push_back(platform::async::spawn(co_await asio::this_coro::executor, [](BiStream s) -> asio::awaitable<void> {
          Bytes req = co_await s.recv.read_to_end(64u << 20);
          std::reverse(req.begin(), req.end());
          co_await s.send.write_all(req, 30s);
          s.send.finish();
        }(std::move(s))));
      }
    }(std::move(*conn))));
  }
}

asio::awaitable<Bytes> exchange(Connection c, Bytes request, std::size_t limit) {
  BiStream s = co_await c.open_bi(10s);
  co_await s.send.write_all(request, 30s);
  s.send.finish();
  co_return co_await s.recv.read_to_end(limit);
}

struct Pair {
  platform::async::Runtime rt{2, 1};
  Endpoint server;
  Endpoint client;
  platform::async::JoinHandle<void> serving;

  explicit Pair(Config server_config = {}, Config client_config = {})
      : server(rt.executor(), kLoopback, server_config, identity()),
        client(rt.executor(), kLoopback, client_config, std::nullopt) {}

  void serve_echo() { serving = rt.handle().spawn(echo_server(server)); }

  Connection dial() {
    Connection c = client.connect(server.local_address(), "localhost");
    rt.block_on(c.handshake());
    return c;
  }
};

Bytes reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

TEST(Endpoint, ExchangesBytesAndEnforcesReadLimits) {
  Pair p;
  p.serve_echo();
  Connection c = p.dial();
  EXPECT_EQ(c.remote_address(), p.server.local_address());
  Bytes req = pattern(300'000, 3);
  // A limit of exactly the answer's size is enough; one byte less is refused.
  EXPECT_EQ(p.rt.block_on(exchange(c, req, req.size())), reversed(req));
  try {
    p.rt.block_on(exchange(c, req, req.size() - 1));
    FAIL() << "expected too long";
  } catch (const ReadError& e) {
    EXPECT_EQ(e.kind(), ReadError::Kind::TooLong);
  }
  // The connection still works afterwards, also for empty requests.
  EXPECT_EQ(p.rt.block_on(exchange(c, {}, 0)), Bytes{});
}

TEST(Endpoint, ExactReadsAndEarlyFinish) {
  Pair p;
  p.serve_echo();
  Connection c = p.dial();
  auto body = [](Connection c) -> asio::awaitable<void> {
    BiStream s = co_await c.open_bi(10s);
    Bytes two{1, 2};
    co_await s.send.write_all(two, 5s);
    s.send.finish();
    EXPECT_THROW(s.send.finish(), WriteError);
    Bytes first = co_await s.recv.read_exact(1);
    EXPECT_EQ(first, Bytes{2});
    try {
      co_await s.recv.read_exact(4);
      ADD_FAILURE();
    } catch (const ReadError& e) {
      EXPECT_EQ(e.kind(), ReadError::Kind::FinishedEarly);
    }
  };
  p.rt.block_on(body(c));
}

TEST(Endpoint, HundredConcurrentExchangesOnOneConnection) {
  Pair p;
  p.serve_echo();
  Connection c = p.dial();
  auto body = [](Connection c) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    for (int round = 0; round < 2; ++round) {
      std::vector<platform::async::JoinHandle<Bytes>> tasks;
      for (int i = 0; i < 100; ++i) tasks.push_back(platform::async::spawn(ex, exchange(c, pattern(5000 + i, i), 1 << 20)));
      for (int i = 0; i < 100; ++i) {
        Bytes answer = co_await tasks[i].join();
        EXPECT_EQ(answer, reversed(pattern(5000 + i, i)));
      }
    }
  };
  p.rt.block_on(body(c));
}

TEST(Endpoint, CloseCarriesCodeAndReasonToThePeer) {
  Pair p;
  Connection c = p.client.connect(p.server.local_address(), "localhost");
  auto server_side = [](Endpoint server) -> asio::awaitable<void> {
    auto conn = co_await server.accept();
    conn->close(1, "already connected");
    EXPECT_EQ(conn->close_reason()->kind(), Kind::LocallyClosed);
  };
  p.rt.block_on(server_side(p.server));
  auto client_side = [](Connection c) -> asio::awaitable<void> {
    co_await c.handshake();
    try {
      co_await c.accept_bi();
      ADD_FAILURE();
    } catch (const ConnectionError& e) {
      EXPECT_EQ(e.kind(), Kind::ApplicationClosed);
      EXPECT_EQ(e.code(), 1u);
      EXPECT_EQ(e.reason(), "already connected");
    }
  };
  p.rt.block_on(client_side(c));
  ASSERT_TRUE(c.close_reason());
  EXPECT_EQ(c.close_reason()->kind(), Kind::ApplicationClosed);
}

// An answer written just before the close arrives before it, though the pacer may still hold it
// (the server has just sent its handshake flight): closing by hand and by dropping the
// connection alike.
TEST(Endpoint, AnAnswerWrittenJustBeforeTheCloseArrivesFirst) {
  for (const bool by_hand : {true, false}) {
    SCOPED_TRACE(by_hand ? "close" : "drop");
    Pair p;
    auto server_side = [](Endpoint server, bool by_hand) -> asio::awaitable<void> {
      std::optional<Connection> conn = co_await server.accept();
      BiStream s = co_await conn->accept_bi();
      Bytes req = co_await s.recv.read_to_end(1u << 20);
      co_await s.send.write_all(reversed(req), 5s);
      s.send.finish();
      if (by_hand) conn->close(7, "done");
    };
    platform::async::JoinHandle<void> serving = p.rt.handle().spawn(server_side(p.server, by_hand));
    Connection c = p.dial();
    EXPECT_EQ(p.rt.block_on(exchange(c, pattern(3000, 1), 1u << 20)), reversed(pattern(3000, 1)));
    p.rt.block_on(serving.join());
  }
}

TEST(Endpoint, IdleConnectionTimesOut) {
  Config quick;
  quick.idle_timeout = 300ms;
  Pair p(quick, quick);
  Connection c = p.dial();
  auto body = [](Connection c) -> asio::awaitable<void> {
    try {
      co_await c.accept_bi();
      ADD_FAILURE();
    } catch (const ConnectionError& e) {
      EXPECT_EQ(e.kind(), Kind::TimedOut);
    }
  };
  p.rt.block_on(body(c));
}

TEST(Endpoint, PeerStreamLimitHoldsBackOpensUntilTheirTimeOut) {
  Config one_uni;
  one_uni.max_peer_uni_streams = 1;
  Pair p(one_uni);
  p.serve_echo();
  Connection c = p.dial();
  auto body = [](Connection c) -> asio::awaitable<void> {
    SendStream first = co_await c.open_uni(5s);
    try {
      co_await c.open_uni(200ms);
      ADD_FAILURE();
    } catch (const ConnectionError& e) {
      EXPECT_EQ(e.kind(), Kind::TimedOut);
    }
    // Bidirectional streams are not held back, and the connection is still open.
    Bytes request{1, 2, 3};
    Bytes answer = co_await exchange(c, request, 10);
    EXPECT_EQ(answer, (Bytes{3, 2, 1}));
  };
  p.rt.block_on(body(c));
}

TEST(Endpoint, WriteTimesOutWhenThePeerGrantsNoCredit) {
  Config small;
  small.send_buffer = 64 << 10;
  Pair p({}, small);
  Connection c = p.client.connect(p.server.local_address(), "localhost");
  // The server accepts the connection but never reads its streams.
  auto accept = [](Endpoint server) -> asio::awaitable<std::optional<Connection>> { co_return co_await server.accept(); };
  auto server_conn = p.rt.block_on(accept(p.server));
  auto body = [](Connection c) -> asio::awaitable<void> {
    BiStream s = co_await c.open_bi(5s);
    Bytes big(1 << 20);
    try {
      co_await s.send.write_all(big, 300ms);
      ADD_FAILURE();
    } catch (const WriteError& e) {
      EXPECT_EQ(e.kind(), WriteError::Kind::TimedOut);
    }
  };
  p.rt.block_on(body(c));
}

TEST(Endpoint, DeliveredWaitsUntilThePeerHasTakenEveryByte) {
  Pair p;
  Connection c = p.client.connect(p.server.local_address(), "localhost");
  auto accept = [](Endpoint server) -> asio::awaitable<std::optional<Connection>> { co_return co_await server.accept(); };
  std::optional<Connection> server_conn = p.rt.block_on(accept(p.server));
  // Well within the send buffer: queued at once, but the peer's window takes only part of it.
  auto send = [](Connection c) -> asio::awaitable<SendStream> {
    BiStream s = co_await c.open_bi(5s);
    co_await s.send.write_all(Bytes(1 << 20, 7), 1s);
    s.send.finish();
    try {
      co_await s.send.delivered(300ms);
      ADD_FAILURE();
    } catch (const WriteError& e) {
      EXPECT_EQ(e.kind(), WriteError::Kind::TimedOut);
    }
    co_return std::move(s.send);
  };
  SendStream sent = p.rt.block_on(send(c));
  auto read = [](Connection conn) -> asio::awaitable<std::size_t> {
    BiStream s = co_await conn.accept_bi();
    co_return (co_await s.recv.read_to_end(2 << 20)).size();
  };
  auto reading = p.rt.handle().spawn(read(*server_conn));
  p.rt.block_on(sent.delivered(10s));
  EXPECT_EQ(p.rt.block_on(reading.join()), std::size_t{1} << 20);
}

// A reader that gives up stops the writer; a writer that gives up resets the reader.
TEST(Endpoint, StoppedAndResetStreams) {
  Config small;
  small.send_buffer = 64 << 10;
  Pair p({}, small);
  Connection c = p.client.connect(p.server.local_address(), "localhost");
  auto server_side = [](Endpoint server) -> asio::awaitable<void> {
    auto conn = co_await server.accept();
    BiStream first = co_await conn->accept_bi();
    first.send.reset(7);
    { RecvStream dropped = std::move(first.recv); }
    // Keep the connection until the client has seen both.
    BiStream done = co_await conn->accept_bi();
    Bytes rest = co_await done.recv.read_to_end(16);
  };
  auto serving = p.rt.handle().spawn(server_side(p.server));
  auto client_side = [](Connection c) -> asio::awaitable<void> {
    BiStream s = co_await c.open_bi(5s);
    Bytes big(4 << 20);
    try {
      co_await s.send.write_all(big, 10s);
      ADD_FAILURE();
    } catch (const WriteError& e) {
      EXPECT_EQ(e.kind(), WriteError::Kind::Stopped);
    }
    try {
      co_await s.recv.read_to_end(16);
      ADD_FAILURE();
    } catch (const ReadError& e) {
      EXPECT_EQ(e.kind(), ReadError::Kind::Reset);
      EXPECT_EQ(e.code(), 7u);
    }
    BiStream done = co_await c.open_bi(5s);
    done.send.finish();
  };
  p.rt.block_on(client_side(c));
  p.rt.block_on(serving.join());
}

TEST(Endpoint, HandshakeTimesOutAgainstASilentPeer) {
  platform::async::Runtime rt(1, 1);
  asio::io_context io;
  asio::ip::udp::socket silent(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  Config quick;
  quick.handshake_timeout = 300ms;
  Endpoint client(rt.executor(), kLoopback, quick, std::nullopt);
  Connection c = client.connect({silent.local_endpoint().address(), silent.local_endpoint().port()}, "localhost");
  try {
    rt.block_on(c.handshake());
    FAIL() << "expected a time-out";
  } catch (const ConnectionError& e) {
    EXPECT_EQ(e.kind(), Kind::TimedOut);
  }
}

// A server that speaks only another QUIC version answers with version negotiation; the dial
// ends with VersionMismatch.
TEST(Endpoint, OtherVersionEndsTheDialWithVersionMismatch) {
  platform::async::Runtime rt(1, 1);
  asio::io_context io;
  asio::ip::udp::socket other(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  Endpoint client(rt.executor(), kLoopback, {}, std::nullopt);
  Connection c = client.connect({other.local_endpoint().address(), other.local_endpoint().port()}, "localhost");
  Bytes initial(2048);
  asio::ip::udp::endpoint from;
  initial.resize(other.receive_from(asio::buffer(initial), from));
  ngtcp2_version_cid vc;
  ASSERT_EQ(ngtcp2_pkt_decode_version_cid(&vc, initial.data(), initial.size(), 16), 0);
  std::uint8_t vn[256];
  const std::uint32_t versions[] = {0xff00001d};
  auto n = ngtcp2_pkt_write_version_negotiation(vn, sizeof vn, 0, vc.scid, vc.scidlen, vc.dcid, vc.dcidlen, versions, 1);
  ASSERT_GT(n, 0);
  other.send_to(asio::buffer(vn, static_cast<std::size_t>(n)), from);
  try {
    rt.block_on(c.handshake());
    FAIL() << "expected a version mismatch";
  } catch (const ConnectionError& e) {
    EXPECT_EQ(e.kind(), Kind::VersionMismatch);
  }
}

// A client that sends its first packet and then goes silent keeps the server busy with a
// handshake; another client still connects and is accepted meanwhile.
TEST(Endpoint, StalledHandshakeDoesNotDelayOthers) {
  Pair p;
  p.serve_echo();
  asio::io_context io;
  asio::ip::udp::socket relay(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  platform::async::Runtime rt(1, 1);
  Endpoint stalled(rt.executor(), kLoopback, {}, std::nullopt);
  Connection never = stalled.connect({relay.local_endpoint().address(), relay.local_endpoint().port()}, "localhost");
  Bytes initial(2048);
  asio::ip::udp::endpoint from;
  initial.resize(relay.receive_from(asio::buffer(initial), from));
  auto server = p.server.local_address();
  relay.send_to(asio::buffer(initial), asio::ip::udp::endpoint(server.ip, server.port));
  Connection c = p.dial();
  EXPECT_EQ(p.rt.block_on(exchange(c, {9, 8}, 10)), (Bytes{8, 9}));
}

TEST(Endpoint, ClosingTheEndpointEndsAcceptAndConnections) {
  Pair p;
  Connection c = p.dial();
  auto accepted = [](Endpoint server) -> asio::awaitable<std::optional<Connection>> { co_return co_await server.accept(); };
  auto conn = p.rt.block_on(accepted(p.server));
  ASSERT_TRUE(conn);
  p.server.close();
  EXPECT_FALSE(p.rt.block_on(accepted(p.server)));
  auto body = [](Connection c) -> asio::awaitable<void> {
    try {
      co_await c.accept_bi();
      ADD_FAILURE();
    } catch (const ConnectionError& e) {
      EXPECT_EQ(e.kind(), Kind::ApplicationClosed);
      EXPECT_EQ(e.code(), 0u);
    }
  };
  p.rt.block_on(body(c));
  EXPECT_THROW(p.server.connect(p.client.local_address(), "localhost"), EndpointError);
}

// Each connection has its own lock, so the receive task, the flushes and the writers of two
// connections (and the two directions of one stream) run on both threads at once: the server
// sends every piece back while the client is still writing. Meant for ThreadSanitizer too.
TEST(Endpoint, TwoConnectionsStreamBothWaysAtOnce) {
  constexpr std::size_t kPiece = 16u << 10;
  constexpr std::size_t kTotal = 3u << 20;
  Pair p;
  auto mirror = [](Endpoint server) -> asio::awaitable<void> {
    std::vector<platform::async::JoinHandle<void>> conns;
    while (auto conn = co_await server.accept()) {
      conns.push_back(platform::async::spawn(co_await asio::this_coro::executor, [](Connection c) -> asio::awaitable<void> {
        BiStream s = co_await c.accept_bi();
        for (std::size_t done = 0; done < kTotal; done += kPiece) {
          Bytes piece = co_await s.recv.read_exact(kPiece);
          co_await s.send.write_all(piece, 30s);
        }
        s.send.finish();
        co_await s.send.delivered(30s);
      }(std::move(*conn))));
    }
  };
  p.serving = p.rt.handle().spawn(mirror(p.server));
  auto stream = [](Connection c, std::uint8_t seed) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    BiStream s = co_await c.open_bi(10s);
    const Bytes data = pattern(kTotal, seed);
    auto writer = platform::async::spawn(ex, [](SendStream send, const Bytes& data) -> asio::awaitable<void> {
      co_await send.write_all(data, 30s);
      send.finish();
      co_await send.delivered(30s);
    }(std::move(s.send), data));
    Bytes echoed = co_await s.recv.read_to_end(kTotal);
    co_await writer.join();
    EXPECT_TRUE(echoed == data) << "connection " << int(seed);
  };
  Connection a = p.dial();
  Connection b = p.dial();
  auto both = [&](Connection a, Connection b) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto first = platform::async::spawn(ex, stream(a, 1));
    auto second = platform::async::spawn(ex, stream(b, 2));
    co_await first.join();
    co_await second.join();
  };
  p.rt.block_on(both(a, b));
}

asio::awaitable<std::optional<Connection>> accept_one(Endpoint server) { co_return co_await server.accept(); }

// Forwards datagrams between one client and a server. With `swallow` set it drops every
// datagram from the server addressed to a connection ID the client announced, so the client
// never hears the server close; a stateless reset (random bytes where that ID would be) passes.
class Relay {
 public:
  explicit Relay(SocketAddress server) : server_(std::move(server)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) ADD_FAILURE() << "relay bind";
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  SocketAddress address() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    return {asio::ip::make_address("127.0.0.1"), ntohs(sa.sin_port)};
  }
  std::atomic<bool> swallow{false};
  std::atomic<int> swallowed{0};  // datagrams dropped so far

 private:
  void run() {
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(server_.port);
    std::optional<sockaddr_in> client;
    std::set<std::string> client_cids;
    std::uint8_t buffer[65536];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      const auto n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n <= 0) continue;
      ngtcp2_version_cid vc{};
      const bool decoded = ngtcp2_pkt_decode_version_cid(&vc, buffer, static_cast<std::size_t>(n), 16) == 0;
      if (from.sin_port == server.sin_port) {
        if (!client) continue;
        if (swallow && decoded && client_cids.count(std::string(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen))) {
          ++swallowed;
          continue;
        }
        ::sendto(fd_, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&*client), sizeof *client);
      } else {
        client = from;
        if (decoded && vc.version != 0) client_cids.insert(std::string(reinterpret_cast<const char*>(vc.scid), vc.scidlen));
        ::sendto(fd_, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
      }
    }
  }

  SocketAddress server_;
  int fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A client connected through a relay to a server that has closed the connection with code 7
// while the relay swallowed what it sent.
struct ClosedBehindRelay {
  Pair p;
  Relay relay{p.server.local_address()};
  Connection c = p.client.connect(relay.address(), "localhost");
  std::optional<Connection> accepted;

  ClosedBehindRelay() {
    p.rt.block_on(c.handshake());
    accepted = p.rt.block_on(accept_one(p.server));
    EXPECT_TRUE(accepted);
    if (accepted) {
      // One answered request first: the answer comes after the server's confirmation of the
      // handshake. Had the relay swallowed that, the client would go on repeating handshake
      // packets, which a server that forgot the connection cannot answer with a reset, and it
      // would end by its idle time-out instead.
      auto answer = [](Connection s) -> asio::awaitable<void> {
        BiStream st = co_await s.accept_bi();
        co_await st.send.write_all(co_await st.recv.read_to_end(10), 10s);
        st.send.finish();
      };
      platform::async::JoinHandle<void> answering = p.rt.handle().spawn(answer(*accepted));
      EXPECT_EQ(p.rt.block_on(exchange(c, {1}, 10)), Bytes{1});
      p.rt.block_on(answering.join());
    }
    relay.swallow = true;
    if (accepted) accepted->close(7, "gone");
  }

  // The client opens a stream and talks on it; it fails once the close or a reset reaches it.
  void talk() {
    auto run = [](Connection c) -> asio::awaitable<void> {
      BiStream s = co_await c.open_bi(10s);
      co_await s.send.write_all(pattern(200, 3), 10s);
      s.send.finish();
      (void)co_await s.recv.read_to_end(10);
    };
    EXPECT_ANY_THROW(p.rt.block_on(run(c)));
  }
};

// The server forgets a connection without the client hearing its close; the client's next
// packets draw a stateless reset, which ends its connection as Reset.
TEST(Endpoint, AStatelessResetEndsTheConnectionOfAForgottenPeer) {
  ClosedBehindRelay f;
  f.talk();
  ASSERT_TRUE(f.c.close_reason());
  EXPECT_EQ(f.c.close_reason()->kind(), Kind::Reset);
}

// A lost close is sent again when the peer keeps talking (packets that come a round trip or
// more after it), so the peer learns the code instead of running into a reset later.
TEST(Endpoint, ALostCloseIsSentAgainWhileThePeerKeepsTalking) {
  ClosedBehindRelay f;
  ASSERT_TRUE(platform::async::testing::eventually([&] { return f.relay.swallowed > 0; }));
  f.relay.swallow = false;
  f.talk();
  ASSERT_TRUE(f.c.close_reason());
  EXPECT_EQ(f.c.close_reason()->kind(), Kind::ApplicationClosed);
  EXPECT_EQ(f.c.close_reason()->code(), 7u);
}

// A server whose handshake signature is not made with its certificate's key is refused by the
// client, which checks the signature even though it accepts any certificate.
TEST(Endpoint, AHandshakeSignedWithAnotherKeyFails) {
  platform::async::Runtime rt(1, 1);
  const ServerIdentity shown = identity(), signing = identity();
  detail::testing::skip_key_cert_match = true;
  Endpoint server(rt.executor(), kLoopback, {}, ServerIdentity{shown.certificate_der, signing.private_key_pkcs8_der});
  detail::testing::skip_key_cert_match = false;
  Endpoint client(rt.executor(), kLoopback, {}, std::nullopt);
  Connection c = client.connect(server.local_address(), "localhost");
  try {
    rt.block_on(c.handshake());
    FAIL() << "expected the handshake to fail";
  } catch (const ConnectionError& e) {
    EXPECT_EQ(e.kind(), Kind::TransportError);
  }
}

// Every dial answered with a Retry (threshold 0) still completes: the client returns the token
// and the server takes it.
TEST(Admission, ADialThroughARetryCompletes) {
  Config retrying;
  retrying.retry_threshold = 0;
  Pair p(retrying);
  p.serve_echo();
  Connection c = p.dial();
  EXPECT_EQ(p.rt.block_on(exchange(c, {1, 2, 3}, 10)), (Bytes{3, 2, 1}));
}

struct FloodCase {
  const char* name;
  Config server;
  std::size_t initials;
  std::size_t per_source;
};
void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

// Real client Initials from addresses that never answer, while a peer dials from another one:
// the flood's handshakes neither fill the connection table nor outnumber the per-source share,
// and past the Retry threshold they hold no state at all. The dial completes as it does
// unloaded.
class Flood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(Flood, ARealDialStillCompletes) {
  Pair p(GetParam().server);
  p.serve_echo();
  const std::vector<Bytes> initials = testing::capture_initials(p.rt.executor(), GetParam().initials);
  ASSERT_EQ(initials.size(), GetParam().initials);
  testing::flood_initials(initials, p.server.local_address(), GetParam().per_source, 200ms);
  Connection c = p.dial();
  EXPECT_EQ(p.rt.block_on(exchange(c, {4, 5}, 10)), (Bytes{5, 4}));
}

Config flood_config(std::size_t max_handshakes, std::size_t per_source, std::size_t retry_threshold) {
  Config config;
  config.handshake_timeout = 120s;  // the flood's handshakes outlive the test
  config.max_handshakes = max_handshakes;
  config.max_handshakes_per_source = per_source;
  config.retry_threshold = retry_threshold;
  return config;
}

INSTANTIATE_TEST_SUITE_P(
    Admission, Flood,
    ::testing::Values(FloodCase{"ElevenHundredFromAHundredAddresses", flood_config(256, 16, 64), 1100, 11},
                      FloodCase{"TwentyFromOneAddress", flood_config(8, 4, 1000), 20, 20}),
    [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

struct LossCase {
  std::size_t bytes;
  double drop;
};

class LossyLink : public ::testing::TestWithParam<LossCase> {};

TEST_P(LossyLink, ExchangeArrivesByteForByte) {
  Config lossy;
  lossy.impairment = Impairment{GetParam().drop, 0.01, 0.02, 7};
  Pair p(lossy, lossy);
  p.serve_echo();
  Connection c = p.dial();
  Bytes req = pattern(GetParam().bytes, 11);
  EXPECT_EQ(p.rt.block_on(exchange(c, req, req.size())), reversed(req));
}

// The hook really drops: with every datagram lost no handshake completes.
TEST(LossHook, DroppingEverythingStallsTheHandshake) {
  Config dead;
  dead.impairment = Impairment{1.0, 0, 0, 1};
  dead.handshake_timeout = 300ms;
  Pair p({}, dead);
  Connection c = p.client.connect(p.server.local_address(), "localhost");
  try {
    p.rt.block_on(c.handshake());
    FAIL() << "expected a time-out";
  } catch (const ConnectionError& e) {
    EXPECT_EQ(e.kind(), Kind::TimedOut);
  }
}

INSTANTIATE_TEST_SUITE_P(Impaired, LossyLink, ::testing::Values(LossCase{10u << 20, 0.01}, LossCase{1u << 20, 0.10}));

}  // namespace
}  // namespace platform::quic
