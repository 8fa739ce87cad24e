// The node's peer manager: its one QUIC endpoint, the table of active peer connections, the peer
// list in LMDB (`known_peers` with its version record `net_version`), the bans, and the DNS
// resolver for peers named by host. It dials peers (every known peer at start, one on request,
// all of them again while the node has no connection), accepts inbound connections, starts one
// connection task per peer, forwards every connection's reports to the net task over one
// channel, relays transactions and hands the net task's messages to one connection.
//
// `Net` keeps the environment it was built on and uses it for the peer list and every
// connection's context.
//
// `Net` is a cheap handle: copies share the endpoint, the resolver, the active-peer table, the
// bans and the sending end of the peer-information channel. The table is behind one
// reader-writer lock that is never held across a suspension point.
//
// Outside parties are bounded: at most `max_inbound_per_ip` inbound connections per IP address
// and `max_connections` connections in all are accepted (dials are ours, from our own list);
// a banned IP address is neither accepted nor dialled until its ban expires.
//
// Logs go to target "halvern::net".
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/archive/archive.hpp"
#include "lib/net/error.hpp"
#include "lib/net/peer/connection_handle.hpp"
#include "lib/net/peer/info.hpp"
#include "lib/state/state.hpp"
#include "lib/util/db/database.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "platform/async/time.hpp"
#include "platform/lmdb/lmdb.hpp"
#include "platform/quic/endpoint.hpp"
#include "types/net/peer.hpp"
#include "types/network.hpp"
#include "types/transaction.hpp"

namespace halvern::net {

using halvern_types::Network;
using halvern_types::net::peer::Address;
using halvern_types::net::peer::IpAddr;
using halvern_types::net::peer::Peer;
using halvern_types::net::peer::ResolvedAddress;
using halvern_types::net::peer::SocketAddr;
using AuthorizedTransaction =
    halvern_types::transaction::Authorized<halvern_types::transaction::Transaction>;

// The mainnet seed peers (IPv4, port 4088): deployment supplies the two addresses.
inline constexpr std::array<SocketAddr, 0> kMainnetSeeds{};

// Inbound connections accepted from one IP address at once.
inline constexpr std::size_t kMaxInboundPerIp = 8;
// Active connections at once; an inbound connection beyond it is refused.
inline constexpr std::size_t kMaxConnections = 125;
// How long a ban keeps a peer's IP address out.
inline constexpr std::chrono::hours kDefaultBanDuration{24};
// Banned IP addresses remembered at once; beyond it the ban that ends first is dropped.
inline constexpr std::size_t kMaxBans = 10'000;
// How long a host-name look-up may take.
inline constexpr std::chrono::seconds kDnsTimeout{10};
// The shortest and longest pause of the redial loop as the node runs it.
inline constexpr std::chrono::seconds kRedialShortest{60};
inline constexpr std::chrono::seconds kRedialLongest{600};

// Application close codes of refused inbound connections (the reason bytes say the same).
inline constexpr uint64_t kCloseAlreadyConnected = 1;  // "already connected"
inline constexpr uint64_t kCloseRefused = 2;           // "too many connections" or "banned"

// What `Net::create` may be given beyond the node's options. The defaults are the node's.
struct Settings {
  // The seed peers on mainnet (regtest has none).
  std::vector<SocketAddr> mainnet_seeds{kMainnetSeeds.begin(), kMainnetSeeds.end()};
  std::size_t max_inbound_per_ip = kMaxInboundPerIp;
  std::size_t max_connections = kMaxConnections;
  platform::async::Duration ban_duration = kDefaultBanDuration;
  platform::async::Duration dns_timeout = kDnsTimeout;
  // Drives the redial pauses and ban expiry.
  std::shared_ptr<platform::async::Clock> clock = platform::async::steady_clock();
  // The endpoint's transport settings.
  std::optional<platform::quic::Config> endpoint_config = std::nullopt;
};

// One report of a connection to the net task: its address and the report, or no report once
// that connection's report stream has ended.
using PeerInfo = std::pair<SocketAddr, std::optional<peer::Info>>;

// Owns the dial tasks that `Net::create` starts, one per known peer; dropping it aborts those
// still running. Their results (true, false, or the dial's error, which each task logs) are not
// read.
class DialKnownPeersHandle {
 public:
  DialKnownPeersHandle() = default;
  // The number of dial tasks started.
  std::size_t size() const noexcept { return tasks_.size(); }

 private:
  friend class Net;
  std::vector<std::pair<Address, platform::async::JoinHandle<bool>>> tasks_;
};

class DnsResolver;
namespace detail {
struct Shared;
}  // namespace detail

class Net {
 public:
  struct Created;
  // Builds the endpoint at `bind` (its errors pass unchanged), opens or creates `known_peers`,
  // stores the seeds (mainnet) and `add_peers`, applies the peer list's version rule (minimum
  // 0.17.6), commits, computes the magic, builds the resolver and starts one dial task per known
  // peer on `runtime`. Throws error::Error: DbEnv, Db, IncompatibleVersion, DbWrite, or the
  // endpoint's Quic/QuicTls/CertGen; nothing is started then.
  static Created create(platform::async::Handle runtime, const platform::lmdb::Env& env, archive::Archive archive,
                        const std::array<uint8_t, 32>& batch_verification_key,
                        std::optional<std::array<uint8_t, 4>> network_magic_override, Network network,
                        state::State state, const SocketAddr& bind, const std::vector<Address>& add_peers,
                        const std::set<std::string>& server_names, Settings settings = {});

  // The endpoint's bound address.
  SocketAddr local_address() const;
  uint32_t network_magic() const;
  // The resolver for peers named by host (shared by all copies).
  DnsResolver& dns_resolver() const;

  // Dials `peer` unless it is one of this node's own addresses (then: success, nothing stored).
  // Stores its address in `known_peers` first (on the blocking pool), then refuses a peer that
  // is already active, dials its IP addresses in order and starts the connection task. Throws
  // error::ConnectPeer (AlreadyConnected, DbWriteTxn, DbPut, DbCommit, UnspecfiedPeerIP,
  // QuicConnect, Banned). Must not be awaited while the caller holds a write transaction.
  boost::asio::awaitable<void> connect_peer(ResolvedAddress peer) const;

  // Accepts one inbound connection: the address of the new active peer, or nothing when the
  // connection was refused (duplicate: code 1 "already connected"; banned or over a cap: code
  // 2) or closed meanwhile. Throws error::AcceptConnection: Fatal(ServerEndpointClosed) ends
  // accepting; Jfyi(Connection, AlreadyConnected) concerns this connection only.
  boost::asio::awaitable<std::optional<SocketAddr>> accept_incoming() const;

  // Resolves and dials one known peer: true when a connection was started (or the peer is this
  // node's own address, which is skipped), false when it is already active or every address of
  // it is banned. Throws error::DialKnownPeer (nested over the cause).
  boost::asio::awaitable<bool> dial_known_peer(Address address) const;
  // Dials every known peer in key order, one after the other; a failed dial is logged and the
  // pass goes on. Returns the number of connections started. Throws error::Error (DbEnv, Db).
  boost::asio::awaitable<uint64_t> dial_known_peers() const;
  // Runs until a database error, which it throws as error::Error: every pause (from `shortest`,
  // doubling up to `longest` after each dial pass) it looks at the active peers; after two
  // empty looks in a row it dials every known peer. Any active peer resets the pause to
  // `shortest`.
  boost::asio::awaitable<void> redial_known_peers(platform::async::Duration shortest,
                                                  platform::async::Duration longest) const;

  // Registers a started connection and forwards its reports into the peer-information channel
  // (then one end marker). `inbound`: accepted rather than dialled. Throws
  // error::AlreadyConnected (the handle and receiver are dropped, aborting the task).
  void add_active_peer(const SocketAddr& addr, peer::ConnectionHandle handle, peer::InfoReceiver info_rx,
                       bool inbound = false) const;
  // Drops the peer's connection (aborting its task); nothing when it is not active.
  void remove_active_peer(const SocketAddr& addr) const;
  // Queues `message` for the connection at `addr`; false when it is not active or has ended.
  bool push_internal_message(peer::InternalMessage message, const SocketAddr& addr) const;
  // Relays `tx` to every connected peer not in `exclude`; connecting peers are skipped.
  void push_tx(const std::set<SocketAddr>& exclude, const AuthorizedTransaction& tx) const;
  // Runs `f` on the connection at `addr` under the table's read lock; nothing when not active.
  template <class F>
  auto try_with_active_peer_connection(const SocketAddr& addr, F&& f) const
      -> std::optional<std::invoke_result_t<F, const peer::ConnectionHandle&>>;
  std::vector<Peer> get_active_peers() const;
  // Whether any IP address of `peer`, with its port, is active.
  bool is_active_peer(const ResolvedAddress& peer) const;
  bool is_seed_peer(const Address& address) const;

  // Our tip moved back (blocks came off it, committed): every connection judges its peer's
  // next heartbeat again even when it judged that state before, as a tip that was not better
  // than ours may be better than what is left. Call it after the commit, so that no judging
  // started later reads the old tip.
  void forget_peer_verdicts() const;
  // forget_peer_verdicts as a function that holds the count alone, not the peer manager: for
  // jobs that may end after the runtime the connections run on.
  std::function<void()> peer_verdicts_forgetter() const;

  // Bans `ip` for the ban duration from now: it is refused at accept and not dialled. Existing
  // connections are the caller's to end.
  void ban(const IpAddr& ip) const;
  bool is_banned(const IpAddr& ip) const;

  // Every stored peer address in key order. Throws error::Error (Db).
  std::vector<Address> known_peer_addrs(const platform::lmdb::Txn& txn) const;
  // Deletes `address` from `known_peers` in the caller's transaction; whether it was stored.
  // Throws error::Error (Db).
  bool forget_peer(platform::lmdb::WriteTxn& txn, const Address& address) const;

 private:
  explicit Net(std::shared_ptr<detail::Shared> shared) : shared_(std::move(shared)) {}
  // Runs `f` with the active-peer table's read lock held.
  void with_connection(const SocketAddr& addr, const std::function<void(const peer::ConnectionHandle*)>& f) const;
  // Builds a connection's context for `peer`.
  peer::ConnectionContext context_for(ResolvedAddress peer) const;

  std::shared_ptr<detail::Shared> shared_;
};

// What `Net::create` returns.
struct Net::Created {
  Net net;
  platform::async::Receiver<PeerInfo> peer_info_rx;
  DialKnownPeersHandle dial_known_peers;
};

template <class F>
auto Net::try_with_active_peer_connection(const SocketAddr& addr, F&& f) const
    -> std::optional<std::invoke_result_t<F, const peer::ConnectionHandle&>> {
  std::optional<std::invoke_result_t<F, const peer::ConnectionHandle&>> out;
  with_connection(addr, [&](const peer::ConnectionHandle* handle) {
    if (handle) out.emplace(f(*handle));
  });
  return out;
}

// Looks `address` up: a socket address is itself; a host name is resolved (within the
// resolver's time-out) and its unspecified addresses dropped. Throws error::ResolvePeerAddress
// (Net over the look-up's failure, NoIpAddrs when no address is left).
boost::asio::awaitable<ResolvedAddress> resolve_peer_address(DnsResolver& resolver, const Address& address);

// This node's own addresses (the repeatable `--own-addr` option): set once; a later call keeps
// the first set and logs at DEBUG. Until set, no address is the node's own.
void set_own_addrs(std::set<SocketAddr> addrs);
bool is_own_addr(const SocketAddr& addr);

}  // namespace halvern::net
