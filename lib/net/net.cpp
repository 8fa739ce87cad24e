// Building `Net`, the peer list, the active-peer table and messages to connections. Dialling is
// in dial.cpp, accepting in accept.cpp.
#include "lib/net/net.hpp"

#include <boost/asio/co_spawn.hpp>

#include <mutex>

#include "lib/net/shared.hpp"
#include "lib/net/socket_addr.hpp"
#include "lib/types/version.hpp"
#include "lib/util/db/txn.hpp"
#include "lib/util/db/version.hpp"
#include "lib/util/error_chain.hpp"
#include "platform/error/nest.hpp"
#include "platform/log/log.hpp"
#include "platform/record/debug.hpp"

namespace halvern::net {

using detail::kTarget;
namespace log = platform::log;

namespace {

// The peer list opens stored versions from 0.17.6 on.
constexpr halvern_types::Version kMinimumVersion{0, 17, 6};

// An override is read with its first byte lowest: {0x01, 0x02, 0x03, 0x04} gives 0x04030201 on any
// host. Each byte is widened to 32 bits before its shift, so the top one cannot run into the sign
// of an `int`.
uint32_t compute_magic(std::optional<std::array<uint8_t, 4>> override_bytes, Network network) {
  if (!override_bytes) return peer::network_magic(network);
  const auto& b = *override_bytes;
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// Sends every report of one connection, then its end marker, to the net task.
boost::asio::awaitable<void> forward_infos(SocketAddr addr, peer::InfoReceiver info_rx,
                                           platform::async::Sender<PeerInfo> peer_info_tx) {
  for (;;) {
    std::optional<peer::Info> info = co_await info_rx.next();
    // Noted before `info` is moved away. The empty report is itself sent on as the end marker, so
    // the loop stops only after passing it along.
    const bool ended = !info;
    // The channel is unbounded, so sending does not suspend. A failed send ends the forwarder,
    // since later reports would go the same way.
    if (!peer_info_tx.send(PeerInfo{addr, std::move(info)}).sent()) {
      log::error(kTarget, "Failed to send peer connection info", {{"addr", addr.to_string()}});
      co_return;
    }
    if (ended) co_return;
  }
}

// A dial task of `Net::create`: dials one known peer and logs a failure with its causes.
boost::asio::awaitable<bool> dial_task(Net net, Address address) {
  // The coroutine frame owns its copies of `net` and `address`, which keeps the shared state alive
  // while the dial is suspended.
  try {
    auto dial = net.dial_known_peer(address);
    co_return co_await std::move(dial);
  } catch (const error::DialKnownPeer& e) {
    // Logged here because nobody reads the task's result; the rethrow still leaves the task failed
    // rather than returning a value.
    log::error(kTarget, util::ErrorChain(e).to_string());
    throw;
  }
}

constexpr auto db_env = [] { return error::Error::db_env(); };

// The transaction's one write of `Net::create`: the peer list, the seeds, `add_peers` and the
// version record.
std::pair<detail::KnownPeers, detail::NetVersion> open_peer_list(const platform::lmdb::Env& env,
                                                                 const std::vector<SocketAddr>& seeds,
                                                                 const std::vector<Address>& add_peers) {
  // Everything up to the commit shares this transaction, so a throw on the way, such as for a
  // version that is too old, stores neither seeds nor added peers.
  platform::lmdb::WriteTxn txn = util::db::begin_write(env, db_env);
  detail::KnownPeers known_peers = platform::converted<platform::lmdb::Error>(
      [&] { return detail::KnownPeers::create(txn, "known_peers"); }, db_env);
  // Failures of table reads and writes surface as the transparent `Db`, while those of beginning
  // the transaction or opening a table become `DbEnv`.
  try {
    for (const SocketAddr& seed : seeds) {
      const Address address = to_address(seed);
      // Seeds stored by an earlier start are left alone. A seed deleted through `forget_peer` is
      // put back by the next `create` on mainnet.
      if (!known_peers.contains(txn, address)) known_peers.put(txn, address, {});
    }
    for (const Address& address : add_peers) known_peers.put(txn, address, {});
  } catch (const util::db::Error&) {
    error::Error::rethrow_db();
  }
  detail::NetVersion net_version = platform::converted<platform::lmdb::Error>(
      [&] { return detail::NetVersion::create(txn, "net_version"); }, db_env);
  try {
    // A list stored by 0.17.5 falls below the minimum of 0.17.6 and is refused. The specific
    // handler comes first because handlers are tried in order.
    util::db::check_version(net_version, txn, types::VERSION, kMinimumVersion);
  } catch (const util::db::IncompatibleVersion& e) {
    throw error::Error::incompatible_version({e.major_version(), e.minor_version(), e.patch_version()}, e.db_path());
  } catch (const util::db::Error&) {
    error::Error::rethrow_db();
  }
  // LMDB keeps a newly opened table handle private to its transaction until the commit, so the two
  // tables may be used elsewhere only after this step.
  util::db::commit(txn, [] { return error::Error::db_write(); });
  return {std::move(known_peers), std::move(net_version)};
}

}  // namespace

Net::Created Net::create(platform::async::Handle runtime, const platform::lmdb::Env& env, archive::Archive archive,
                         const std::array<uint8_t, 32>& batch_verification_key,
                         std::optional<std::array<uint8_t, 4>> network_magic_override, Network network,
                         state::State state, const SocketAddr& bind, const std::vector<Address>& add_peers,
                         const std::set<std::string>& server_names, Settings settings) {
  // Built before the database is touched, so a failed bind leaves the stored peer list as it was.
  ServerEndpoint server = make_server_endpoint(runtime.executor(), to_quic(bind), server_names,
                                               settings.endpoint_config.value_or(endpoint_config()));
  const std::vector<SocketAddr> seeds =
      network == Network::Mainnet ? settings.mainnet_seeds : std::vector<SocketAddr>{};
  auto [known_peers, net_version] = open_peer_list(env, seeds, add_peers);
  const uint32_t magic = compute_magic(network_magic_override, network);

  // Asio's resolver reads the system's configuration per look-up, so building it cannot fail.
  auto resolver = std::make_unique<DnsResolver>(runtime.executor(), settings.clock, settings.dns_timeout);
  // The receiver goes to the caller; the sender stays in the shared state, where each connection's
  // forwarder copies it.
  auto [peer_info_tx, peer_info_rx] = platform::async::unbounded_channel<PeerInfo>();

  // `settings` is moved in here, so the seeds, the clock and the look-up time-out have to be read
  // from it above.
  auto shared = std::make_shared<detail::Shared>(
      runtime, env, std::move(server.endpoint), std::move(archive), std::move(resolver), std::move(state),
      std::move(known_peers), std::move(net_version), batch_verification_key, std::move(peer_info_tx), magic,
      network, std::move(settings));
  Net net(std::move(shared));

  // Read back after the commit, so the list holds older peers as well as the seeds and
  // `add_peers`. The read transaction ends with the lambda and is not kept open during the dials.
  const std::vector<Address> known = platform::converted<platform::lmdb::Error>(
      [&] {
        auto txn = env.begin_read();
        return net.known_peer_addrs(txn);
      },
      db_env);
  DialKnownPeersHandle dials;
  // Dials start last, so a failure in the steps above leaves no task running. Each task gets its
  // own copy of `net` before the original is moved into the result.
  for (const Address& address : known) dials.tasks_.emplace_back(address, runtime.spawn(dial_task(net, address)));
  return Created{std::move(net), std::move(peer_info_rx), std::move(dials)};
}

SocketAddr Net::local_address() const { return from_quic(shared_->server.local_address()); }
uint32_t Net::network_magic() const { return shared_->network_magic; }
DnsResolver& Net::dns_resolver() const { return *shared_->dns_resolver; }

void Net::add_active_peer(const SocketAddr& addr, peer::ConnectionHandle handle, peer::InfoReceiver info_rx,
                          bool inbound) const {
  log::trace(kTarget, "add active peer: starting", {{"addr", addr.to_string()}});
  {
    // The check and the insertion share one exclusive lock: of two calls racing for the same
    // address, one inserts and the other throws.
    std::unique_lock lock(shared_->active_peers_mutex);
    if (shared_->active_peers.contains(addr)) {
      // Released first, so that logging does not hold up the table's other users.
      lock.unlock();
      log::error(kTarget, "add active peer: already connected", {{"addr", addr.to_string()}});
      throw error::AlreadyConnected(addr);  // `handle` and `info_rx` go with this frame
    }
    shared_->active_peers.emplace(addr, detail::ActivePeer{std::move(handle), inbound});
  }
  // The forwarder ends by itself once the connection's task is gone (its reports end), so it
  // needs no owner; its completion handler only reports a failure.
  boost::asio::co_spawn(shared_->runtime.executor(), forward_infos(addr, std::move(info_rx), shared_->peer_info_tx),
                        [addr](std::exception_ptr failure) {
                          // Asio passes a null pointer when the coroutine ended normally.
                          if (failure)
                            log::error(kTarget, "peer info forwarder failed: " + util::ErrorChain(failure).to_string(),
                                       {{"addr", addr.to_string()}});
                        });
}

void Net::remove_active_peer(const SocketAddr& addr) const {
  log::trace(kTarget, "remove active peer: starting", {{"addr", addr.to_string()}});
  // The handle is destroyed while this lock is held, so its destructor must not call back into a
  // method that locks the table.
  std::unique_lock lock(shared_->active_peers_mutex);
  auto it = shared_->active_peers.find(addr);
  if (it == shared_->active_peers.end()) return;
  shared_->active_peers.erase(it);  // drops the handle, aborting the connection's task
  lock.unlock();
  log::info(kTarget, "remove active peer: disconnected", {{"addr", addr.to_string()}});
}

void Net::with_connection(const SocketAddr& addr,
                          const std::function<void(const peer::ConnectionHandle*)>& f) const {
  // `f` gets null for an unknown address. The pointer holds only during the call, and `f` must not
  // add or remove a peer, which would wait for this same lock.
  std::shared_lock lock(shared_->active_peers_mutex);
  auto it = shared_->active_peers.find(addr);
  f(it == shared_->active_peers.end() ? nullptr : &it->second.handle);
}

bool Net::push_internal_message(peer::InternalMessage message, const SocketAddr& addr) const {
  std::shared_lock lock(shared_->active_peers_mutex);
  auto it = shared_->active_peers.find(addr);
  if (it == shared_->active_peers.end()) {
    lock.unlock();
    log::warn(kTarget, error::Error::missing_peer_connection(addr).text());
    return false;
  }
  // Taken before the send because `message` is moved into it and could no longer be described if
  // it fails.
  const std::string debug_form = platform::record::debug_string(message);
  if (!it->second.handle.send(std::move(message))) {
    lock.unlock();
    log::warn(kTarget, "Failed to push internal message to peer connection " + addr.to_string() + ": " + debug_form);
    return false;
  }
  return true;
}

void Net::push_tx(const std::set<SocketAddr>& exclude, const AuthorizedTransaction& tx) const {
  // Held for the whole loop, so no entry can be erased while its handle is in use.
  std::shared_lock lock(shared_->active_peers_mutex);
  for (const auto& [addr, entry] : shared_->active_peers) {
    if (exclude.contains(addr)) continue;
    if (entry.handle.connection_status() == halvern_types::net::peer::ConnectionStatus::Connecting) {
      log::trace(kTarget, "skipping peer at " + addr.to_string() + " because it is not fully connected",
                 {{"addr", addr.to_string()}});
      continue;
    }
    // Built anew for each peer, since sending consumes the message.
    peer::internal_message::ForwardRequest forward{peer::Request(peer::PushTransactionRequest{tx})};
    // A failed send is logged and the loop goes on to the next peer; the entry stays in the table.
    if (!entry.handle.send(peer::InternalMessage(std::move(forward)))) {
      log::warn(kTarget, "Failed to push tx " + tx.transaction.txid().to_string() + " to peer at " + addr.to_string());
    }
  }
}

std::vector<Peer> Net::get_active_peers() const {
  // The result is a snapshot: peers and their statuses may change as soon as the lock is released.
  std::shared_lock lock(shared_->active_peers_mutex);
  std::vector<Peer> out;
  out.reserve(shared_->active_peers.size());
  for (const auto& [addr, entry] : shared_->active_peers) out.push_back(Peer{addr, entry.handle.connection_status()});
  return out;
}

bool Net::is_active_peer(const ResolvedAddress& peer) const {
  const uint16_t port = halvern_types::net::peer::port_of(peer);
  std::shared_lock lock(shared_->active_peers_mutex);
  for (const IpAddr& ip : halvern_types::net::peer::ip_addrs(peer)) {
    if (shared_->active_peers.contains(SocketAddr{ip, port})) return true;
  }
  return false;
}

bool Net::is_seed_peer(const Address& address) const {
  if (shared_->network != Network::Mainnet) return false;
  for (const SocketAddr& seed : shared_->settings.mainnet_seeds) {
    // Compared in the form in which `create` stores seeds, without any look-up.
    if (to_address(seed) == address) return true;
  }
  return false;
}

void Net::ban(const IpAddr& ip) const {
  shared_->bans.ban(ip);
  log::info(kTarget, "banned peer ip address", {{"ip", halvern_types::net::peer::to_string(ip)}});
}

bool Net::is_banned(const IpAddr& ip) const { return shared_->bans.is_banned(ip); }

std::vector<Address> Net::known_peer_addrs(const platform::lmdb::Txn& txn) const {
  std::vector<Address> out;
  try {
    // Only table errors are converted here. Opening `txn`, and converting a failure to do so, is
    // left to the caller, as in `create`.
    for (auto& [address, unit] : shared_->known_peers.iter(txn)) out.push_back(address);
  } catch (const util::db::Error&) {
    error::Error::rethrow_db();
  }
  return out;
}

bool Net::forget_peer(platform::lmdb::WriteTxn& txn, const Address& address) const {
  try {
    // `rethrow_db` does not return, so no path leaves this function without a value.
    return shared_->known_peers.del(txn, address);
  } catch (const util::db::Error&) {
    error::Error::rethrow_db();
  }
}

peer::ConnectionContext Net::context_for(ResolvedAddress peer) const {
  return peer::ConnectionContext{
      .env = shared_->env,
      .archive = shared_->archive,
      .resolved_peer_addr = std::move(peer),
      .state = shared_->state,
      .batch_verification_key = shared_->batch_verification_key,
      .network_magic = shared_->network_magic,
      .tip_rewinds = shared_->tip_rewinds,
  };
}

// Raises the one count that `context_for` puts into each connection's context, so connections
// already running see the change as well.
void Net::forget_peer_verdicts() const { ++*shared_->tip_rewinds; }

std::function<void()> Net::peer_verdicts_forgetter() const {
  // Captures the count's pointer instead of `this`, so the function still works after the last
  // `Net` is gone.
  return [count = shared_->tip_rewinds] { ++*count; };
}

// --- This node's own addresses ---

namespace {
std::mutex own_addrs_mutex;
// Shared by every `Net` in the process. The optional tells "never set" from "set to nothing".
std::optional<std::set<SocketAddr>> own_addrs;
}  // namespace

void set_own_addrs(std::set<SocketAddr> addrs) {
  std::lock_guard lock(own_addrs_mutex);
  // The first call wins even when its set is empty; a later one cannot add addresses.
  if (own_addrs) {
    log::debug(kTarget, "this node's own addresses were already set");
    return;
  }
  own_addrs = std::move(addrs);
}

bool is_own_addr(const SocketAddr& addr) {
  std::lock_guard lock(own_addrs_mutex);
  // False until the set exists. As `Net::create` starts dialling at once, the addresses must be
  // set before it for those dials to skip this node.
  return own_addrs && own_addrs->contains(addr);
}

}  // namespace halvern::net
