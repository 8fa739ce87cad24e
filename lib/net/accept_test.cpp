/*
 * Runs a real node against QUIC clients on loopback and checks which inbound connections it takes,
 * and with what code and reason it closes the others. A test dials first and then runs one accept
 * on the node, which yields the remote address of an admitted peer or nullopt for a refused one.
 * For a refusal, the client's end of the connection is then read to see how the node closed it.
 * The last test uses two nodes, one dialling the other by host name.
 */
#include <gtest/gtest.h>

#include "lib/net/socket_addr.hpp"
#include "lib/net/test_support.hpp"

namespace halvern::net {
namespace {

using namespace testing;
namespace quic = platform::quic;

// A bare QUIC client on its own loopback address: it dials the node and reports how the node
// ended the connection.
class Client {
 public:
  Client(platform::async::Runtime& runtime, uint8_t host)
      : runtime_(runtime), endpoint_(runtime.executor(), to_quic(loopback(host)), quic::Config{}, std::nullopt) {}

  // Read back from the bound endpoint, so it is the address the node sees as the remote one and
  // can be compared with what accept returns.
  SocketAddr address() const { return from_quic(endpoint_.local_address()); }
  quic::Connection dial(const SocketAddr& node) { return endpoint_.connect(to_quic(node), "localhost"); }

  // How the node closed `connection` (within five seconds).
  quic::ConnectionError closed(quic::Connection& connection) {
    // A real clock, not the fixture's manual one, which moves only when a test advances it and so
    // would never end this wait.
    auto steady = platform::async::steady_clock();
    try {
      // Waiting for a stream is just a way to wait for the close: when the connection ends, the
      // pending accept throws the ConnectionError that says why.
      runtime_.block_on(platform::async::timeout(*steady, 5s, connection.accept_bi()));
    } catch (const quic::ConnectionError& e) {
      return e;
    }
    ADD_FAILURE() << "connection not closed";
    return quic::ConnectionError::locally_closed();
  }

 private:
  platform::async::Runtime& runtime_;
  quic::Endpoint endpoint_;
};

class AcceptTest : public NetFixture {
 protected:
  std::optional<SocketAddr> accept(const Net& net) { return run(net.accept_incoming()); }

  // The dial has to come first, or the accept would have nothing to take. The connection stays in
  // scope until its close has been read.
  void expect_refused(const Net& net, Client& client, uint64_t code, std::string_view reason) {
    auto connection = client.dial(net.local_address());
    EXPECT_EQ(accept(net), std::nullopt);
    const quic::ConnectionError closed = client.closed(connection);
    EXPECT_EQ(closed.kind(), quic::ConnectionError::Kind::ApplicationClosed) << closed.text();
    EXPECT_EQ(closed.code(), code);
    EXPECT_EQ(closed.reason(), reason);
  }
};

TEST_F(AcceptTest, ADuplicateInboundConnectionIsClosedWithCodeOne) {
  auto created = create();
  Client client(runtime_, 2);
  auto first = client.dial(created.net.local_address());
  EXPECT_EQ(accept(created.net), client.address());
  EXPECT_EQ(created.net.get_active_peers().size(), 1u);
  // Dialled from the same socket: the same remote address.
  expect_refused(created.net, client, kCloseAlreadyConnected, "already connected");
  EXPECT_EQ(created.net.get_active_peers().size(), 1u);
}

// With limits of 2 per address and 3 in all, a3 meets only the first limit (two connections open)
// and c only the second (none yet from its own address), so each refusal tests one rule.
TEST_F(AcceptTest, ConnectionsPerAddressAndInAllAreCapped) {
  auto created = create(Network::Regtest, {}, Settings{.max_inbound_per_ip = 2, .max_connections = 3});
  const Net& net = created.net;
  Client a1(runtime_, 3), a2(runtime_, 3), a3(runtime_, 3), b(runtime_, 4), c(runtime_, 5);
  std::vector<quic::Connection> open;
  for (Client* client : {&a1, &a2}) {
    open.push_back(client->dial(net.local_address()));
    EXPECT_EQ(accept(net), client->address());
  }
  expect_refused(net, a3, kCloseRefused, "too many connections");  // a third from 127.0.0.3
  open.push_back(b.dial(net.local_address()));
  EXPECT_EQ(accept(net), b.address());
  expect_refused(net, c, kCloseRefused, "too many connections");  // a fourth in all
  // A connection that ends frees its place.
  net.remove_active_peer(a1.address());
  // Only a2 and b are left, so c makes three again and fits.
  open.push_back(c.dial(net.local_address()));
  EXPECT_EQ(accept(net), c.address());
}

TEST_F(AcceptTest, ABannedAddressIsRefusedUntilItsBanEnds) {
  auto created = create();
  Client banned(runtime_, 6);
  created.net.ban(Ipv4{127, 0, 0, 6});
  expect_refused(created.net, banned, kCloseRefused, "banned");
  // Advancing by exactly the ban's length is enough, because a ban holds only while its end lies
  // after the current time.
  clock_->advance(kDefaultBanDuration);
  auto connection = banned.dial(created.net.local_address());
  EXPECT_EQ(accept(created.net), banned.address());
}

TEST_F(AcceptTest, APeerNamedByHostIsResolvedDialledAndKnownByName) {
  auto listening = create(Network::Regtest, {}, {}, 1);
  auto dialling = create(Network::Regtest, {}, {}, 2);
  const Address by_name = Address::parse("localhost:" + std::to_string(listening.net.local_address().port));
  EXPECT_TRUE(run(dialling.net.dial_known_peer(by_name)));
  EXPECT_EQ(accept(listening.net), dialling.net.local_address());
  EXPECT_TRUE(dialling.net.is_active_peer(ResolvedAddress(listening.net.local_address())));
  // The name itself must be stored, not just the address it resolved to.
  const auto stored = known(dialling.net);
  EXPECT_NE(std::find(stored.begin(), stored.end(), by_name), stored.end());
  // Active already: not dialled again.
  EXPECT_FALSE(run(dialling.net.dial_known_peer(by_name)));
}

}  // namespace
}  // namespace halvern::net
