/*
 * Exercises Net from start to dialling: the stored version, the peer list, the table of active
 * connections and the refusals. A test calls `create`, sometimes more than once over the same
 * `env()`, so what one start commits is what the next one finds. Connections are stood in for by
 * FakeConnection: the test moves its handle and report receiver into the Net and keeps the other
 * ends, to read what was pushed and to send reports. The node's own addresses are shared by the
 * whole process, so the tests that set them must agree on the set.
 */
#include "lib/net/net.hpp"

#include <gtest/gtest.h>

#include "lib/net/shared.hpp"
#include "lib/net/test_support.hpp"
#include "lib/types/version.hpp"

namespace halvern::net {
namespace {

using namespace testing;
using halvern_types::Version;
using halvern_types::net::peer::ConnectionStatus;

// This process's own addresses (set once for every test).
const std::set<SocketAddr> kOwnAddrs = {loopback(99, 7), loopback(9, 4088), loopback(10, 4088)};

class NetTest : public NetFixture {
 protected:
  // Writes the version entry directly and commits it, so that the next `create` finds it as if an
  // earlier run had left it.
  void put_version(const Version& version) {
    auto txn = env().begin_write();
    auto db = detail::NetVersion::create(txn, "net_version");
    db.put(txn, util::db::UnitKey{}, version);
    txn.commit();
  }
  // Opening the table takes a write transaction even for a lookup; it is not committed, so the
  // lookup keeps no change.
  std::optional<Version> stored_version() {
    auto txn = env().begin_write();
    auto db = detail::NetVersion::create(txn, "net_version");
    return db.try_get(txn, util::db::UnitKey{});
  }
};

TEST_F(NetTest, FirstStartOnRegtestWritesTheVersionAndDialsNobody) {
  auto created = create();
  EXPECT_TRUE(known(created.net).empty());
  EXPECT_EQ(stored_version(), types::VERSION);
  EXPECT_EQ(created.dial_known_peers.size(), 0u);
  EXPECT_TRUE(created.net.get_active_peers().empty());
}

// The helper lists the lowest byte first. 'L' is 0x4C and 'l' is 0x6C, so the two networks differ
// only in bit 0x20 of the last byte, which is the top byte of the number.
TEST_F(NetTest, MagicIsQrvlWithTheNetworkInItsTopBitsUnlessOverridden) {
  auto little_endian = [](uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  EXPECT_EQ(little_endian(create(Network::Mainnet).net.network_magic()), "QRVL");
  EXPECT_EQ(little_endian(create(Network::Regtest).net.network_magic()), "QRVl");
  auto overridden = Net::create(runtime_.handle(), env(), archive_, kBatchKey, std::array<uint8_t, 4>{1, 2, 3, 4},
                                Network::Regtest, state_, loopback(1), {}, {}, Settings{.clock = clock_});
  // The bytes {1, 2, 3, 4} are read lowest first, giving 0x04030201. Regtest does not alter an
  // overridden magic: with its bit the top byte would be 0x24.
  EXPECT_EQ(overridden.net.network_magic(), 0x04030201u);
}

TEST_F(NetTest, PeerListVersionRule) {
  const Address extra = Address::parse("127.0.0.8:9");
  // The lowest accepted version and a later one. Both must still be stored unchanged after the
  // start, not replaced by the current version.
  for (const Version& accepted : {Version{0, 17, 6}, Version{1, 0, 0}}) {
    put_version(accepted);
    create(Network::Regtest);
    EXPECT_EQ(stored_version(), accepted) << accepted.to_string();
  }
  // One patch step below the accepted 0.17.6, so the two cases pin the boundary from both sides.
  put_version({0, 17, 5});
  try {
    create(Network::Regtest, {extra});
    FAIL() << "0.17.5 accepted";
  } catch (const error::Error& e) {
    EXPECT_EQ(e.kind(), error::Error::Kind::IncompatibleVersion);
    EXPECT_EQ(e.text(), "Incompatible DB version (0.17.5). Please clear the DB (`" + temp_.dir().string() +
                            "`) and re-sync");
  }
  // Nothing of the refused start was committed.
  put_version({0, 17, 6});
  // An accepted version had to be put back first, or this start would be refused as well. If the
  // refused start had kept its added peer, `extra` would be listed here.
  EXPECT_TRUE(known(create().net).empty());
}

TEST_F(NetTest, SeedsComeBackAtEveryStartOnMainnetOnly) {
  // The seeds stand for this node itself, so the dial tasks of each start leave the peer list alone.
  set_own_addrs(kOwnAddrs);
  const std::vector<SocketAddr> seeds = {loopback(9, 4088), loopback(10, 4088)};
  const Address seed0 = Address::parse("127.0.0.9:4088"), seed1 = Address::parse("127.0.0.10:4088");
  {
    // Seeds are given to Regtest too, so the empty list shows that the network decides, not the
    // setting. The braces end each Net before the next one starts.
    auto regtest = create(Network::Regtest, {}, Settings{.mainnet_seeds = seeds});
    EXPECT_TRUE(known(regtest.net).empty());
    EXPECT_FALSE(regtest.net.is_seed_peer(seed0));
  }
  {
    auto mainnet = create(Network::Mainnet, {}, Settings{.mainnet_seeds = seeds});
    EXPECT_EQ(known(mainnet.net), (std::vector<Address>{seed0, seed1}));
    EXPECT_EQ(mainnet.dial_known_peers.size(), 2u);
    EXPECT_TRUE(mainnet.net.is_seed_peer(seed1));
    // The port counts as well: 4089 on a seed's IP is not a seed.
    EXPECT_FALSE(mainnet.net.is_seed_peer(Address::parse("127.0.0.9:4089")));
    auto txn = env().begin_write();
    EXPECT_TRUE(mainnet.net.forget_peer(txn, seed0));
    // The second removal in the same transaction already sees the first one, so it finds nothing
    // to remove and returns false.
    EXPECT_FALSE(mainnet.net.forget_peer(txn, seed0));
    txn.commit();
    EXPECT_EQ(known(mainnet.net), (std::vector<Address>{seed1}));
  }
  // The removal of seed0 was committed, yet this start adds it again, while seed1, still stored,
  // is not listed twice.
  auto again = create(Network::Mainnet, {}, Settings{.mainnet_seeds = seeds});
  EXPECT_EQ(known(again.net), (std::vector<Address>{seed0, seed1}));
}

TEST_F(NetTest, AddedPeersStayKnownAfterTheOptionIsDropped) {
  const std::vector<Address> added = {Address::parse("0.0.0.0:7"), Address::parse("[::]:7")};
  // The result is a temporary that ends with this statement, so the next start has only the
  // database to learn these peers from.
  create(Network::Regtest, added);
  auto later = create();
  const auto stored = known(later.net);
  EXPECT_EQ(stored.size(), 2u);
  for (const Address& a : added) EXPECT_NE(std::find(stored.begin(), stored.end(), a), stored.end()) << a.to_string();
}

TEST_F(NetTest, ActivePeerTableForwardsReportsAndRefusesDuplicates) {
  auto created = create();
  const Net& net = created.net;
  const SocketAddr addr = loopback(5, 9);
  // `first` begins unconnected, so that the change of status can be seen below.
  FakeConnection first(false), second;
  net.add_active_peer(addr, std::move(*first.handle), std::move(*first.info_rx));
  EXPECT_THROW(net.add_active_peer(addr, std::move(*second.handle), std::move(*second.info_rx)),
               error::AlreadyConnected);
  // The refused connection's reports are not read.
  EXPECT_TRUE(second.info_tx->is_closed());

  EXPECT_EQ(net.get_active_peers(), (std::vector<Peer>{{addr, ConnectionStatus::Connecting}}));
  // The flag is shared with the handle inside the table, so the next listing shows the new status
  // without a call to `net`.
  first.connected->store(true);
  EXPECT_EQ(net.get_active_peers(), (std::vector<Peer>{{addr, ConnectionStatus::Connected}}));
  EXPECT_TRUE(net.is_active_peer(ResolvedAddress(addr)));
  EXPECT_FALSE(net.is_active_peer(ResolvedAddress(loopback(5, 10))));
  EXPECT_TRUE(net.is_active_peer(halvern_types::net::peer::ResolvedDomain{9, {Ipv4{1, 1, 1, 1}, Ipv4{127, 0, 0, 5}}, "x"}));
  // A result of false comes from the callback itself; an address without a connection gives
  // nullopt instead, and the two must stay distinct.
  EXPECT_EQ(net.try_with_active_peer_connection(addr, [](const peer::ConnectionHandle& h) { return h.received_msg_successfully(); }),
            false);
  EXPECT_EQ(net.try_with_active_peer_connection(loopback(5, 10), [](const peer::ConnectionHandle&) { return 1; }),
            std::nullopt);

  // Each report, then the end marker once the connection's reports end.
  first.info_tx->send(peer::info::NewTipReady{});
  // Dropping the sender ends the reports. The report already queued must still arrive first, and
  // then an entry with the address and no report.
  first.info_tx.reset();
  auto report = run(created.peer_info_rx.next());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->first, addr);
  ASSERT_TRUE(report->second);
  EXPECT_TRUE(std::holds_alternative<peer::info::NewTipReady>(*report->second));
  report = run(created.peer_info_rx.next());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->first, addr);
  EXPECT_FALSE(report->second);

  net.remove_active_peer(addr);
  net.remove_active_peer(addr);  // absent: nothing
  EXPECT_TRUE(net.get_active_peers().empty());
}

TEST_F(NetTest, PushTxGoesToConnectedPeersNotLeftOut) {
  auto created = create();
  const Net& net = created.net;
  // `left_out` is connected and `connecting` is not excluded, so each is passed over for one
  // reason alone.
  FakeConnection connected, connecting(false), left_out;
  net.add_active_peer(loopback(2, 1), std::move(*connected.handle), std::move(*connected.info_rx));
  net.add_active_peer(loopback(3, 1), std::move(*connecting.handle), std::move(*connecting.info_rx));
  net.add_active_peer(loopback(4, 1), std::move(*left_out.handle), std::move(*left_out.info_rx));

  AuthorizedTransaction tx;
  net.push_tx({loopback(4, 1)}, tx);

  auto message = run(connected.messages.next());
  ASSERT_TRUE(message);
  const auto* forward = std::get_if<peer::internal_message::ForwardRequest>(&*message);
  ASSERT_TRUE(forward);
  EXPECT_EQ(forward->request, peer::Request(peer::PushTransactionRequest{tx}));
  // The others got nothing: a marker sent afterwards comes first.
  for (FakeConnection* other : {&connecting, &left_out}) {
    // Waiting on an empty queue would not return, so a marker is sent. A wrongly forwarded
    // transaction would be ahead of it in the queue and fail the check.
    other->messages_tx.send(peer::internal_message::Headers{});
    auto next = run(other->messages.next());
    ASSERT_TRUE(next);
    EXPECT_TRUE(std::holds_alternative<peer::internal_message::Headers>(*next));
  }
}

TEST_F(NetTest, InternalMessagesReachOnlyALiveConnection) {
  auto created = create();
  const Net& net = created.net;
  FakeConnection live;
  const SocketAddr addr = loopback(2, 1);
  EXPECT_FALSE(net.push_internal_message(peer::internal_message::Headers{}, addr));
  net.add_active_peer(addr, std::move(*live.handle), std::move(*live.info_rx));
  EXPECT_TRUE(net.push_internal_message(peer::internal_message::BodiesAvailable{}, addr));
  auto message = run(live.messages.next());
  ASSERT_TRUE(message);
  EXPECT_TRUE(std::holds_alternative<peer::internal_message::BodiesAvailable>(*message));
  // The task's end of the queue is gone: the message is not queued.
  { auto gone = std::move(live.messages); }
  // The peer is still in the table, so false now comes from its closed queue; the first call
  // returned false because no peer was listed.
  EXPECT_FALSE(net.push_internal_message(peer::internal_message::Headers{}, addr));
}

TEST_F(NetTest, ResolvingKeepsSocketAddressesAndDropsUnspecifiedAddresses) {
  auto created = create();
  auto resolved = run(resolve_peer_address(created.net.dns_resolver(), Address::parse("127.0.0.7:9")));
  EXPECT_EQ(std::get<SocketAddr>(resolved), loopback(7, 9));

  const Address only_unspecified{halvern_types::net::peer::Host(std::string("0.0.0.0")), 9};
  try {
    run(resolve_peer_address(created.net.dns_resolver(), only_unspecified));
    FAIL() << "resolved";
  } catch (const error::ResolvePeerAddress& e) {
    EXPECT_EQ(e.kind(), error::ResolvePeerAddress::Kind::NoIpAddrs);
    EXPECT_EQ(e.domain(), "0.0.0.0");
  }
}

TEST_F(NetTest, ConnectPeerRecordsThePeerBeforeRefusingIt) {
  auto created = create();
  const Net& net = created.net;
  FakeConnection active;
  net.add_active_peer(loopback(5, 9), std::move(*active.handle), std::move(*active.info_rx));

  const struct {
    SocketAddr peer;
    error::ConnectPeer::Kind kind;
  } refusals[] = {
      {loopback(5, 9), error::ConnectPeer::Kind::AlreadyConnected},
      {SocketAddr{Ipv4{0, 0, 0, 0}, 9}, error::ConnectPeer::Kind::UnspecfiedPeerIP},
      {loopback(6, 9), error::ConnectPeer::Kind::Banned},
  };
  net.ban(Ipv4{127, 0, 0, 6});
  for (const auto& r : refusals) {
    try {
      run(net.connect_peer(ResolvedAddress(r.peer)));
      // Unlike FAIL, this does not leave the test, so the remaining refusals are still checked.
      ADD_FAILURE() << r.peer.to_string() << " dialled";
    } catch (const error::ConnectPeer& e) {
      EXPECT_EQ(e.kind(), r.kind) << e.text();
    }
    const auto stored = known(net);
    EXPECT_NE(std::find(stored.begin(), stored.end(), to_address(r.peer)), stored.end()) << r.peer.to_string();
  }
  EXPECT_EQ(net.get_active_peers().size(), 1u);
  // A banned known peer is passed over without an error.
  EXPECT_FALSE(run(net.dial_known_peer(Address::parse("127.0.0.6:9"))));
  // For this same address `connect_peer` throws AlreadyConnected; dialling a known peer reports
  // false instead.
  EXPECT_FALSE(run(net.dial_known_peer(Address::parse("127.0.0.5:9"))));  // active
}

TEST_F(NetTest, OwnAddressIsNeitherStoredNorDialled) {
  // The first set holds for the whole process and the seed test may run before or after this one,
  // so both pass the same constant. Other tests should not use these addresses as foreign peers.
  set_own_addrs(kOwnAddrs);
  set_own_addrs({});  // the first set stays
  EXPECT_TRUE(is_own_addr(loopback(99, 7)));
  auto created = create();
  // Returns without throwing, unlike the refusals above, and leaves no trace in the peer list
  // either.
  run(created.net.connect_peer(ResolvedAddress(loopback(99, 7))));
  EXPECT_TRUE(known(created.net).empty());
  EXPECT_TRUE(created.net.get_active_peers().empty());
}

}  // namespace
}  // namespace halvern::net
