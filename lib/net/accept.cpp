// Accepting inbound connections: refusing duplicates, banned addresses and connections over the
// caps, then starting the connection's task.
#include <boost/system/system_error.hpp>

#include "lib/net/net.hpp"
#include "lib/net/shared.hpp"
#include "lib/net/socket_addr.hpp"
#include "platform/error/nest.hpp"
#include "platform/log/log.hpp"

namespace halvern::net {

using detail::kTarget;
namespace log = platform::log;

namespace {

// Why an inbound connection from `addr` must be refused now, if it must: the close code and
// reason. Called under the table's read lock.
std::optional<std::pair<uint64_t, std::string_view>> refusal(const detail::Shared& shared, const SocketAddr& addr) {
  // Tested first because the caller logs by this code: a connected peer whose address is banned is
  // still reported as a duplicate.
  if (shared.active_peers.contains(addr)) return std::pair{kCloseAlreadyConnected, std::string_view("already connected")};
  if (shared.bans.is_banned(addr.ip)) return std::pair{kCloseRefused, std::string_view("banned")};
  // Counts inbound and outbound peers together. The newcomer is not in the table yet, so with a
  // maximum of 8 the ninth connection is the first refused.
  if (shared.active_peers.size() >= shared.settings.max_connections)
    return std::pair{kCloseRefused, std::string_view("too many connections")};
  // Only inbound peers count here, and ports are ignored, so several connections from one host add
  // up while those this node opened itself do not.
  std::size_t from_ip = 0;
  for (const auto& [other, entry] : shared.active_peers) {
    if (entry.inbound && other.ip == addr.ip) ++from_ip;
  }
  if (from_ip >= shared.settings.max_inbound_per_ip)
    return std::pair{kCloseRefused, std::string_view("too many connections")};
  return std::nullopt;
}

}  // namespace

boost::asio::awaitable<std::optional<SocketAddr>> Net::accept_incoming() const {
  // Stays in place if the lookup below throws.
  std::string local = "unknown address";
  try {
    local = shared_->server.local_address().to_string();
  } catch (const boost::system::system_error&) {
    // Asio could not print the address: the log line says so rather than ending the accept loop.
  }
  log::debug(kTarget, "accept incoming: listening for connections on `" + local + "`");

  std::optional<platform::quic::Connection> incoming = co_await shared_->server.accept();
  if (!incoming) {
    log::debug(kTarget, "server endpoint closed");
    // Must not return, since the code after it dereferences `incoming`.
    error::AcceptConnection::throw_fatal(error::FatalAcceptConnection::server_endpoint_closed());
  }
  const SocketAddr remote = from_quic(incoming->remote_address());
  log::trace(kTarget, "accepting connection from " + remote.to_string());
  std::exception_ptr handshake_failure;
  try {
    co_await incoming->handshake();
  } catch (const platform::quic::ConnectionError&) {
    handshake_failure = std::current_exception();
  }
  if (handshake_failure) {
    // Thrown and caught on the spot to nest the handshake failure inside an error naming the
    // remote address, which is then wrapped as a non-fatal AcceptConnection.
    try {
      platform::throw_nested_over(error::JfyiAcceptConnection::connection(remote), handshake_failure);
    } catch (const error::JfyiAcceptConnection& e) {
      error::AcceptConnection::rethrow_jfyi(e);
    }
  }
  const SocketAddr addr = remote;
  log::trace(kTarget, "accepted incoming connection", {{"addr", addr.to_string()}});

  std::optional<std::pair<uint64_t, std::string_view>> refused;
  {
    // The lock covers only the check and is released before the connection is closed or logged.
    // The reason may outlive it because it views a string literal.
    std::shared_lock lock(shared_->active_peers_mutex);
    refused = refusal(*shared_, addr);
  }
  if (refused) {
    if (refused->first == kCloseAlreadyConnected) {
      log::info(kTarget, "incoming connection: already peered, refusing duplicate", {{"addr", addr.to_string()}});
    } else {
      log::info(kTarget, "incoming connection: refused", {{"addr", addr.to_string()}, {"reason", refused->second}});
    }
    incoming->close(refused->first, refused->second);
  }
  // Covers a refusal made just above as well as a connection that closed in the meantime; the
  // caller gets no address and no error.
  if (incoming->close_reason()) co_return std::nullopt;

  log::info(kTarget, "connected to new peer", {{"addr", addr.to_string()}});
  peer::Connection connection(std::move(*incoming), shared_->network_magic);
  auto [handle, info_rx] = peer::handle(shared_->runtime, context_for(ResolvedAddress(addr)), std::move(connection));
  try {
    // The duplicate check ran under a lock since released, so the same address may have been added
    // in between. That case surfaces here as AlreadyConnected and is passed on as a non-fatal
    // error.
    add_active_peer(addr, std::move(handle), std::move(info_rx), true);
  } catch (const error::AlreadyConnected& e) {
    error::AcceptConnection::throw_jfyi(error::JfyiAcceptConnection::already_connected(e));
  }
  co_return addr;
}

}  // namespace halvern::net
