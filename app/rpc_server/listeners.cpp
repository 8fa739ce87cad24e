/*
 * Turns one or two configured addresses into running JSON-RPC servers. start_listeners checks the
 * addresses, binds the sockets, builds the method tables, starts the servers and moves their
 * handles into a spawned coroutine that waits for the first stop. Failures before that hand-over
 * leave as exceptions, with the servers still owned by local variables.
 */
#include "app/rpc_server/listeners.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <utility>
#include <vector>

#include "app/rpc_server/adapter.hpp"
#include "platform/jsonrpc/host_check.hpp"
#include "platform/jsonrpc/layers.hpp"
#include "platform/log/log.hpp"

namespace quorvel_node::rpc_server {

namespace asio = boost::asio;
namespace jsonrpc = platform::jsonrpc;

namespace {

bool is_loopback(const SocketAddr& addr) {
  return jsonrpc::is_loopback_address(halvern_types::net::peer::to_string(addr.ip));
}

jsonrpc::Address to_listener(const SocketAddr& addr) {
  return {halvern_types::net::peer::to_string(addr.ip), addr.port};
}

SocketAddr from_listener(const jsonrpc::Address& addr) {
  // Only IPv6 text holds a colon, and it needs brackets to keep the port apart: ::1 with port 6088
  // becomes [::1]:6088.
  bool v6 = addr.ip.find(':') != std::string::npos;
  std::string text = (v6 ? "[" + addr.ip + "]" : addr.ip) + ":" + std::to_string(addr.port);
  auto parsed = SocketAddr::parse(text);
  if (!parsed) platform::fatal("the listener's local address should be a socket address: " + text);
  return *parsed;
}

// Owns the started servers until one of them stops, then stops the others.
asio::awaitable<void> wait_for_stop(std::vector<jsonrpc::ServerHandle> servers, std::function<void()> on_stopped) {
  using namespace asio::experimental::awaitable_operators;
  // The list holds one or two handles, as start_listeners fills it; index 1 exists only in the
  // else branch.
  if (servers.size() == 1) {
    co_await servers[0].stopped();
  } else {
    auto first = servers[0].stopped();
    auto second = servers[1].stopped();
    // The || operator ends when one wait completes and cancels the other wait, not the other
    // server, so the loop below has to stop that one.
    auto either = std::move(first) || std::move(second);
    co_await std::move(either);
  }
  for (const jsonrpc::ServerHandle& server : servers) server.stop();
  if (on_stopped) on_stopped();
}

}  // namespace

void check_listeners(const SocketAddr& rpc_addr, const std::optional<SocketAddr>& private_rpc_addr) {
  if (!private_rpc_addr) {
    // Without a private address the single table, wallet methods included, is served on rpc_addr.
    if (!is_loopback(rpc_addr))
      throw ListenerError("refusing to serve the wallet and administration methods on " + rpc_addr.to_string() +
                          ", which is not a loopback address: give --private-rpc-addr (a loopback address, or "
                          "this address to allow it)");
    return;
  }
  if (!is_loopback(*private_rpc_addr))
    platform::log::warn(kTarget, "serving the wallet and administration methods on an address that is not loopback",
                        {{"private_rpc_addr", private_rpc_addr->to_string()}});
}

jsonrpc::Settings listener_settings() {
  jsonrpc::Settings settings;
  settings.layers = {jsonrpc::request_id_layer(), jsonrpc::request_logging_layer(std::string(kTarget)),
                     jsonrpc::propagate_request_id_layer(), jsonrpc::cors_layer({})};
  settings.call_logger.max_length = 1024;
  settings.call_logger.redact = redaction_of;
  return settings;
}

RunningServer start_listeners(const asio::any_io_executor& executor, const SocketAddr& rpc_addr,
                              const std::optional<SocketAddr>& private_rpc_addr, const TableBuilders& tables,
                              std::function<void()> on_stopped) {
  check_listeners(rpc_addr, private_rpc_addr);
  jsonrpc::Server public_server = jsonrpc::Server::bind(executor, to_listener(rpc_addr), listener_settings());
  // Read back from the bound server because a configured port 0 lets the system choose the real
  // one.
  SocketAddr local = from_listener(public_server.local_address());
  std::vector<jsonrpc::ServerHandle> servers;
  if (!private_rpc_addr || *private_rpc_addr == rpc_addr) {
    jsonrpc::MethodTable single = tables.single();
    servers.push_back(std::move(public_server).start(std::move(single)));
  } else {
    // Bound before any table is built or server started, so a failure here happens before the
    // public listener has answered anything.
    jsonrpc::Server private_server =
        jsonrpc::Server::bind(executor, to_listener(*private_rpc_addr), listener_settings());
    (void)private_server.local_address();
    jsonrpc::MethodTable public_table = tables.public_only();
    servers.push_back(std::move(public_server).start(std::move(public_table)));
    jsonrpc::MethodTable private_table = tables.private_only();
    servers.push_back(std::move(private_server).start(std::move(private_table)));
  }
  auto waiter = platform::async::spawn(executor, wait_for_stop(std::move(servers), std::move(on_stopped)));
  platform::log::info(kTarget, "RPC server listening at `" + local.to_string() + "`");
  return {local, std::move(waiter)};
}

}  // namespace quorvel_node::rpc_server
