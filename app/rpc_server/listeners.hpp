// The node's listeners: which layout the two configured addresses give, the settings both
// listeners share, and the start-up that binds, fills and starts them.
//
// One listener when the private address is absent or equal to the public one (all 50 methods);
// two otherwise (the public one serves the 24 node methods, the private one the 28 wallet,
// administration and block methods). Both are bound before either serves, the public one serves
// first. Once serving, a waiting task owns both servers: when either stops (the `stop` method),
// it stops the other and calls `on_stopped`.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <optional>

#include "platform/async/task.hpp"
#include "platform/error/error.hpp"
#include "platform/jsonrpc/methods.hpp"
#include "platform/jsonrpc/server.hpp"
#include "types/net/peer.hpp"

namespace quorvel_node::rpc_server {

using halvern_types::net::peer::SocketAddr;

// The log target of the server's own lines and of the request spans.
inline constexpr std::string_view kTarget = "quorvel_node::rpc_server";

// A layout that would serve the wallet and administration methods off loopback without the
// operator asking for it.
class ListenerError : public platform::Error {
 public:
  using platform::Error::Error;
};

// Checks the configured addresses before anything is bound: without `private_rpc_addr`, a
// public address that is not loopback is refused (ListenerError, naming the address and
// --private-rpc-addr). A private address that is not loopback was asked for explicitly: allowed,
// with one WARN line.
void check_listeners(const SocketAddr& rpc_addr, const std::optional<SocketAddr>& private_rpc_addr);

// Both listeners' settings: request id, request logging under kTarget, id propagation and CORS
// (no allowed origin) layers; the call logger cut at 1,024 characters, mnemonics left out; the
// platform's limits otherwise.
platform::jsonrpc::Settings listener_settings();

// The method tables of the layouts, each built when its layout needs it. A builder may throw
// (a duplicate name: platform::jsonrpc::DuplicateMethod).
struct TableBuilders {
  std::function<platform::jsonrpc::MethodTable()> single;
  std::function<platform::jsonrpc::MethodTable()> public_only;
  std::function<platform::jsonrpc::MethodTable()> private_only;
};

// Serving listeners: the public listener's bound address and the waiting task, which owns the
// servers (dropping this stops them).
struct RunningServer {
  SocketAddr local_addr;
  platform::async::JoinHandle<void> waiter;
};

// Binds and starts the layout of the two addresses (check_listeners first) with `tables`,
// serving on `executor`; `on_stopped` runs once a server has stopped and the other has been
// asked to stop. Throws ListenerError, platform::jsonrpc::BindError (the listeners bound so far
// are closed) or a builder's error (servers already started are stopped).
RunningServer start_listeners(const boost::asio::any_io_executor& executor, const SocketAddr& rpc_addr,
                              const std::optional<SocketAddr>& private_rpc_addr, const TableBuilders& tables,
                              std::function<void()> on_stopped);

}  // namespace quorvel_node::rpc_server
