// Resolving and dialling peers, and the redial loop.
#include <boost/system/system_error.hpp>

#include <algorithm>

#include "lib/net/dns_resolver.hpp"
#include "lib/net/net.hpp"
#include "lib/net/server_endpoint.hpp"
#include "lib/net/shared.hpp"
#include "lib/net/socket_addr.hpp"
#include "lib/util/db/txn.hpp"
#include "lib/util/error_chain.hpp"
#include "platform/error/nest.hpp"
#include "platform/log/log.hpp"

namespace halvern::net {

using detail::kTarget;
namespace log = platform::log;

// A literal IP passes straight through, even an unspecified one, since the filter below covers
// looked-up names only; connect_peer makes its own check. Both arguments are references that are
// used while the coroutine runs, so they must outlive the await.
boost::asio::awaitable<ResolvedAddress> resolve_peer_address(DnsResolver& resolver, const Address& address) {
  const auto* domain = std::get_if<std::string>(&address.host);
  if (!domain) {
    const IpAddr ip = std::holds_alternative<halvern_types::net::peer::Ipv4>(address.host)
                          ? IpAddr(std::get<halvern_types::net::peer::Ipv4>(address.host))
                          : IpAddr(std::get<halvern_types::net::peer::Ipv6>(address.host));
    co_return ResolvedAddress(SocketAddr{ip, address.port});
  }
  std::vector<IpAddr> found;
  try {
    found = co_await resolver.lookup(*domain);
  } catch (const boost::system::system_error&) {
    // A failed look-up and one that ran out of time end as the same kind, with the text of the
    // exception being handled.
    error::ResolvePeerAddress::rethrow_net();
  } catch (const platform::async::TimedOut&) {
    error::ResolvePeerAddress::rethrow_net();
  }
  std::erase_if(found, is_unspecified);
  if (found.empty()) {
    log::warn(kTarget, "unable to resolve host", {{"domain", *domain}});
    throw error::ResolvePeerAddress::no_ip_addrs(*domain);
  }
  co_return ResolvedAddress(halvern_types::net::peer::ResolvedDomain{address.port, std::move(found), *domain});
}

namespace {

// Records `address` in `known_peers` in a write transaction of its own. Throws ConnectPeer.
void record_known_peer(const detail::Shared& shared, const Address& address) {
  // Each of the three steps fails with its own ConnectPeer kind, so the caller can tell a failed
  // begin, put and commit apart.
  platform::lmdb::WriteTxn txn = util::db::begin_write(shared.env, [] { return error::ConnectPeer::db_write_txn(); });
  platform::converted<util::db::Error>([&] { shared.known_peers.put(txn, address, {}); },
                                       [] { return error::ConnectPeer::db_put(); });
  util::db::commit(txn, [] { return error::ConnectPeer::db_commit(); });
}

}  // namespace

// Dials the addresses of `peer` in order and registers the first one for which a connection could
// be started. An address of this node ends the call quietly, with nothing recorded. ConnectPeer
// errors are logged here once and then rethrown to the caller.
boost::asio::awaitable<void> Net::connect_peer(ResolvedAddress peer) const {
  const uint16_t port = halvern_types::net::peer::port_of(peer);
  const std::vector<IpAddr> ips = halvern_types::net::peer::ip_addrs(peer);
  const std::string addr_text = halvern_types::net::peer::debug(peer);
  std::exception_ptr failure;
  try {
    if (std::any_of(ips.begin(), ips.end(), [&](const IpAddr& ip) { return is_own_addr(SocketAddr{ip, port}); })) {
      log::debug(kTarget, "not dialing this node's own address", {{"addr", addr_text}});
      co_return;
    }
    // Known before the duplicate check and the dial, so a peer that cannot be reached still
    // becomes known. The write transaction may wait for the writer lock: not on a worker.
    const Address address = halvern_types::net::peer::to_address(peer);
    // The job has its own copies of the pointer and the address, so it refers to nothing in this
    // coroutine's frame. It is awaited, so a failed write stops the dial.
    auto recording = shared_->runtime.run_blocking([shared = shared_, address] { record_known_peer(*shared, address); });
    co_await std::move(recording);

    {
      // A duplicate on one address rejects the whole peer. The lock is dropped before logging, and
      // the answer may be out of date by the time the connection is registered.
      std::shared_lock lock(shared_->active_peers_mutex);
      for (const IpAddr& ip : ips) {
        const SocketAddr socket{ip, port};
        if (shared_->active_peers.contains(socket)) {
          lock.unlock();
          log::error(kTarget, "already connected to peer", {{"addr", socket.to_string()}});
          throw error::ConnectPeer::already_connected(error::AlreadyConnected(socket));
        }
      }
    }

    std::optional<platform::quic::Connection> pending;
    std::optional<SocketAddr> dialled;
    std::optional<IpAddr> banned;
    std::exception_ptr last_refusal;
    const auto* domain = std::get_if<halvern_types::net::peer::ResolvedDomain>(&peer);
    const std::string server_name = dial_server_name(domain ? std::optional(domain->domain) : std::nullopt);
    // For example, with a banned address, then one of a family the endpoint cannot use, then a
    // usable one, the first is skipped, the second leaves its error in last_refusal and the third
    // is dialled. The connect is not awaited, so a peer that is slow to answer does not move the
    // loop on.
    for (const IpAddr& ip : ips) {
      if (is_unspecified(ip)) throw error::ConnectPeer::unspecified_peer_ip(ip);
      if (shared_->bans.is_banned(ip)) {
        banned = ip;
        continue;
      }
      const SocketAddr socket{ip, port};
      try {
        pending.emplace(shared_->server.connect(to_quic(socket), server_name));
        dialled = socket;
        break;
      } catch (const platform::quic::EndpointError& e) {
        // Only an address this endpoint cannot reach is worth trying the next address for.
        if (e.fault() != platform::quic::EndpointError::Fault::AddressFamily) std::throw_with_nested(error::ConnectPeer::quic_connect());
        last_refusal = std::current_exception();
      }
    }
    // Every address was banned or refused for its family. A refusal is reported ahead of a ban;
    // without one, `banned` is set as long as the peer has at least one address.
    if (!pending) {
      if (last_refusal) platform::throw_nested_over(error::ConnectPeer::quic_connect(), last_refusal);
      throw error::ConnectPeer::banned(*banned);
    }

    auto [handle, info_rx] = peer::connect(shared_->runtime, std::move(*pending), context_for(peer));
    try {
      // Registered under the one socket address that was dialled. This can still find a duplicate,
      // because the check above gave up its lock before the dial.
      add_active_peer(*dialled, std::move(handle), std::move(info_rx), false);
    } catch (const error::AlreadyConnected& e) {
      throw error::ConnectPeer::already_connected(e);
    }
  } catch (const error::ConnectPeer& e) {
    log::error(kTarget, "connect_peer", {{"addr", addr_text}, {"error", e.text()}});
    failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

// Returns false when there is nothing to do (already active, or wholly banned) and true when
// connect_peer finished without an error. Failures become DialKnownPeer, with the cause nested
// beneath it.
boost::asio::awaitable<bool> Net::dial_known_peer(Address address) const {
  log::trace(kTarget, "connecting to already known peer at " + address.to_string());
  std::optional<ResolvedAddress> resolved;
  std::exception_ptr failure;
  try {
    auto resolving = resolve_peer_address(*shared_->dns_resolver, address);
    resolved = co_await std::move(resolving);
  } catch (const error::ResolvePeerAddress&) {
    failure = std::current_exception();
  }
  if (failure) platform::throw_nested_over(error::DialKnownPeer::dns_resolve(), failure);
  // Checked only after resolving, because active peers are kept by socket address and not by host
  // name.
  if (is_active_peer(*resolved)) co_return false;
  const auto ips = halvern_types::net::peer::ip_addrs(*resolved);
  // A single address that is not banned is enough to go on; connect_peer skips the others.
  if (std::all_of(ips.begin(), ips.end(), [&](const IpAddr& ip) { return shared_->bans.is_banned(ip); })) {
    log::debug(kTarget, "not dialing banned peer", {{"addr", address.to_string()}});
    co_return false;
  }
  try {
    auto connecting = connect_peer(std::move(*resolved));
    co_await std::move(connecting);
  } catch (const error::ConnectPeer&) {
    failure = std::current_exception();
  }
  if (failure) platform::throw_nested_over(error::DialKnownPeer::connect_peer(), failure);
  co_return true;
}

boost::asio::awaitable<uint64_t> Net::dial_known_peers() const {
  // The read transaction ends with the lambda, so none stays open across the awaits below.
  const std::vector<Address> known = platform::converted<platform::lmdb::Error>(
      [&] {
        auto txn = shared_->env.begin_read();
        return known_peer_addrs(txn);
      },
      [] { return error::Error::db_env(); });
  uint64_t dialled = 0;
  for (const Address& address : known) {
    std::string failure;
    try {
      auto dial = dial_known_peer(address);
      if (co_await std::move(dial)) ++dialled;
    } catch (const error::DialKnownPeer& e) {
      // One peer's failure must not end the pass: its whole chain of causes is kept as text,
      // logged, and the next peer is tried.
      failure = util::ErrorChain(e).to_string();
    }
    if (!failure.empty()) log::error(kTarget, failure, {{"peer_addr", address.to_string()}});
  }
  co_return dialled;
}

// Runs until it is cancelled or something throws. With pauses from 60 s up to 600 s and no peer at
// all, the look at 60 s only notes the absence and dial passes follow at 120, 240, 480, 960 and
// 1560 s.
boost::asio::awaitable<void> Net::redial_known_peers(platform::async::Duration shortest,
                                                     platform::async::Duration longest) const {
  auto clock = shared_->settings.clock;
  platform::async::Duration pause = shortest;
  bool seen_no_peer = false;
  for (;;) {
    co_await clock->sleep(pause);
    bool empty;
    {
      // Held for this block only: the lock must not stay held while the coroutine is suspended, as
      // it could block others and be resumed on another thread.
      std::shared_lock lock(shared_->active_peers_mutex);
      empty = shared_->active_peers.empty();
    }
    if (!empty) {
      pause = shortest;
      seen_no_peer = false;
      continue;
    }
    // A dial pass needs two empty looks in a row.
    if (!seen_no_peer) {
      seen_no_peer = true;
      continue;
    }
    const uint64_t dialled = co_await dial_known_peers();
    log::info(kTarget, "no peer connection: dialed known peers", {{"dialed", dialled}});
    // seen_no_peer stays true after a pass, so the next empty look dials at once. Only a look that
    // finds a peer brings back the shortest pause and the need for two looks.
    pause = std::min(pause * 2, longest);
  }
}

}  // namespace halvern::net
