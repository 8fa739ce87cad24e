// The net task's reaction to a failed peer connection: dropping the peer, then redialling it
// after a delay, trying the host's next IP address, counting unanswered dials, or forgetting it.

#include <fmt/format.h>

#include "lib/net/peer/error/blocking_task.hpp"
#include "lib/net/peer/error/connection.hpp"
#include "lib/node/net_task/loop.hpp"
#include "lib/node/net_task/steps.hpp"
#include "lib/util/error_chain.hpp"
#include "platform/log/log.hpp"
#include "platform/quic/error.hpp"

namespace halvern::node::net_task {

namespace asio = boost::asio;
namespace log = platform::log;
namespace peer_error = net::peer::error;
using steps::kTarget;

namespace {

// Whether the peer began a message with another network's magic bytes.
bool runs_another_network(const peer_error::Error& err) {
  // Other kinds answer no without a look at their payloads.
  if (err.kind() != peer_error::Error::Kind::ReceiveResponse && err.kind() != peer_error::Error::Kind::Mailbox)
    return false;
  const peer_error::PeerError* current = &err;
  // Errors nest through their payloads. The walk covers at most eight levels, `err` included, so
  // its length is bounded however deep the nesting goes. The first Receive found decides, even
  // when its kind is not BadMagic.
  for (int depth = 0; current && depth < 8; ++depth) {
    if (const auto* receive = dynamic_cast<const peer_error::connection::Receive*>(current))
      return receive->kind() == peer_error::connection::Receive::Kind::BadMagic;
    current = current->payload_as<peer_error::PeerError>();
  }
  return false;
}

// Whether the connection ended because the peer's claims proved false (wrong total work, a BMM
// commitment that does not hold): such a peer is banned by IP, not only left undialled.
bool deserves_ban(const peer_error::Error& err) {
  const peer_error::PeerError* current = &err;
  // Same bounded walk, but starting from an error of any outer kind; the first TaskError settles
  // the answer.
  for (int depth = 0; current && depth < 8; ++depth) {
    if (const auto* task = dynamic_cast<const peer_error::blocking_task::TaskError*>(current))
      return task->kind() == peer_error::blocking_task::TaskError::Kind::PeerBan;
    current = current->payload_as<peer_error::PeerError>();
  }
  return false;
}

// Whether the QUIC stack gave up waiting for the peer.
bool timed_out(const peer_error::Error& err) {
  if (err.kind() != peer_error::Error::Kind::Connection) return false;
  const auto* quic = err.payload_as<platform::quic::ConnectionError>();
  return quic && quic->kind() == platform::quic::ConnectionError::Kind::TimedOut;
}

// `clock` and `addr` are taken by value because the coroutine outlives the call that spawns it.
// The address is its result, so whoever collects the finished timer learns whom to redial.
asio::awaitable<ResolvedAddress> sleep_then(std::shared_ptr<platform::async::Clock> clock, Duration delay,
                                            ResolvedAddress addr) {
  co_await clock->sleep(delay);
  co_return addr;
}

}  // namespace

void NetTask::Loop::start_timer(ResolvedAddress addr, Duration delay) {
  (void)timers.spawn(sleep_then(task.timing_.clock, delay, std::move(addr)));
}

asio::awaitable<void> NetTask::Loop::handle_peer_error(const SocketAddr& addr, const net::peer::info::Error& info) {
  const net::Net& net = task.ctx_.net;
  const auto& err = info.err;
  log::error(kTarget, "Peer connection error", {{"addr", addr.to_string()}, {"err", platform::render_chain(err)}});
  // Must run before the removal below, which drops the connection being asked. An empty result,
  // unlike false, means there was no active connection to ask.
  const std::optional<bool> worked = net.try_with_active_peer_connection(
      addr, [](const net::peer::ConnectionHandle& handle) { return handle.received_msg_successfully(); });
  net.remove_active_peer(addr);
  if (deserves_ban(err)) {
    net.ban(addr.ip);
    log::warn(kTarget, "banned peer", {{"addr", addr.to_string()}});
  }
  // A connection that delivered a message clears the count, so time-outs from before it no longer
  // bring the peer closer to being forgotten.
  if (worked && *worked) reconnect_counters.take(addr);

  const net::Address stored = halvern_types::net::peer::to_address(info.resolved_peer_addr);
  // Tested before the `worked` check, so such a peer is forgotten even if it had already left the
  // active peers.
  if (runs_another_network(err)) {
    auto forgotten = forget(stored, "forgot peer: it runs another network", false);
    co_await std::move(forgotten);
    co_return;
  }
  if (!worked) co_return;
  // This path waits the fixed delay and leaves the time-out count alone.
  if ((*worked || err.is_duplicate_connection()) && err.may_reconnect()) {
    start_timer(info.resolved_peer_addr, task.timing_.reconnect_delay);
    co_return;
  }
  // Whatever the error, a host name moves on to its remaining addresses first. With addresses A
  // and B, a failure on A schedules B; a failure on B leaves no rest and falls through to the
  // time-out count.
  if (std::holds_alternative<halvern_types::net::peer::ResolvedDomain>(info.resolved_peer_addr)) {
    auto [tried, rest] = halvern_types::net::peer::pop_first_ip_addr(info.resolved_peer_addr);
    (void)tried;
    if (rest) {
      start_timer(std::move(*rest), task.timing_.reconnect_delay);
      co_return;
    }
  }
  if (timed_out(err)) {
    // `n` is copied out because the backoff needs the count before this dial. With the default
    // timing, n = 0 to 6 waits 10, 20, 40, 80, 160, 320 and 600 seconds (640 capped), and the
    // eighth time-out forgets a non-seed. A seed keeps being redialled at the longest wait.
    uint32_t& count = reconnect_counters[addr];
    const uint32_t n = count;
    count = n + 1;
    if (n + 1 >= task.timing_.forget_after_timeouts && !net.is_seed_peer(stored)) {
      reconnect_counters.take(addr);
      auto forgotten = forget(stored, fmt::format("forgot peer: no answer to {} dials", n + 1), true);
      co_await std::move(forgotten);
      co_return;
    }
    // Errors other than time-outs that get this far start no timer.
    start_timer(info.resolved_peer_addr,
                reconnect_backoff(n, task.timing_.reconnect_delay, task.timing_.reconnect_longest));
  }
}

asio::awaitable<void> NetTask::Loop::reconnect(const ResolvedAddress& addr) {
  const net::Address stored = halvern_types::net::peer::to_address(addr);
  // A ConnectPeer failure is only logged and starts no timer here; other exceptions reach the
  // caller.
  std::exception_ptr failed;
  try {
    auto connecting = task.ctx_.net.connect_peer(addr);
    co_await std::move(connecting);
  } catch (const net::error::ConnectPeer&) {
    failed = std::current_exception();
  }
  if (failed)
    log::error(kTarget, fmt::format("Failed to connect to peer: {:#}", util::ErrorChain(failed)),
               {{"peer_address", stored.to_string()}});
}

asio::awaitable<void> NetTask::Loop::forget(const net::Address& address, std::string message, bool always_log) {
  std::exception_ptr failed;
  bool was_stored = false;
  try {
    // The job owns copies of what it uses, since it runs on the blocking pool rather than in this
    // coroutine.
    auto job = [env = task.ctx_.env, net = task.ctx_.net, address] {
      auto txn = steps::begin_write(env);
      bool stored = false;
      try {
        stored = net.forget_peer(txn, address);
      } catch (const net::error::Error&) {
        // Converted to the net task's own error type, which is what the handler below catches.
        steps::rethrow_as(steps::K::Net);
      }
      steps::commit(txn);
      return stored;
    };
    auto forgetting = task.rt_.run_blocking(std::move(job));
    was_stored = co_await std::move(forgetting);
  } catch (const error::net_task::Error&) {
    failed = std::current_exception();
  }
  if (failed) {
    log::error(kTarget, fmt::format("failed to forget peer: {:#}", util::ErrorChain(failed)),
               {{"peer_address", address.to_string()}});
    co_return;
  }
  // Without `always_log`, an address that was not stored is passed over silently, so repeated
  // contacts from it do not fill the log.
  if (always_log || was_stored) log::warn(kTarget, message, {{"peer_address", address.to_string()}});
}

}  // namespace halvern::node::net_task
