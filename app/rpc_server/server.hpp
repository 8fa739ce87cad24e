// Starting the node's JSON-RPC server: `run_server` binds and starts the listeners of the two
// configured addresses with the node's method tables; `serve` is the task program entry spawns
// once the node and `App` exist.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <optional>

#include "app/app/app.hpp"
#include "app/rpc_server/listeners.hpp"
#include "platform/async/channel.hpp"

namespace quorvel_node::rpc_server {

// Binds the public listener at `rpc_addr` and, when `private_rpc_addr` is given and differs,
// the private one; fills them with the method tables over clones of `app`; starts them (public
// first) on App's run time. Without `private_rpc_addr` the public address must be loopback
// (check_listeners). `on_stopped` runs once a server has stopped (the `stop` method) and the
// other has been asked to stop. Throws ListenerError or platform::jsonrpc::BindError.
RunningServer run_server(app::App app, const SocketAddr& rpc_addr, const std::optional<SocketAddr>& private_rpc_addr,
                         std::function<void()> on_stopped);

// The calling task: INFO "starting RPC server at `{rpc_addr}`" under "quorvel_node", then
// run_server. A start-up failure is sent over `errors` (the task then ends); once serving, the
// task keeps the servers until they stop. A failure that cannot be sent (the receiver is gone)
// is logged at ERROR "failed to send error to app".
boost::asio::awaitable<void> serve(app::App app, SocketAddr rpc_addr, std::optional<SocketAddr> private_rpc_addr,
                                   platform::async::OneshotSender<std::exception_ptr> errors,
                                   std::function<void()> on_stopped);

}  // namespace quorvel_node::rpc_server
