/*
 * Connects App's method tables to the listeners and runs them as a task. serve calls run_server,
 * then either sends the start-up failure over the oneshot channel or closes the channel empty to
 * signal success. After that it stays suspended until the servers stop.
 */
#include "app/rpc_server/server.hpp"

#include "app/rpc_server/tables.hpp"
#include "platform/log/log.hpp"

namespace quorvel_node::rpc_server {

RunningServer run_server(app::App app, const SocketAddr& rpc_addr, const std::optional<SocketAddr>& private_rpc_addr,
                         std::function<void()> on_stopped) {
  // The lambdas refer to the local app, so they must not outlive this call; start_listeners runs
  // them before returning and keeps none.
  TableBuilders tables{[&app] { return single_table(app); }, [&app] { return public_table(app); },
                       [&app] { return private_table(app); }};
  return start_listeners(app.runtime->executor(), rpc_addr, private_rpc_addr, tables, std::move(on_stopped));
}

boost::asio::awaitable<void> serve(app::App app, SocketAddr rpc_addr, std::optional<SocketAddr> private_rpc_addr,
                                   platform::async::OneshotSender<std::exception_ptr> errors,
                                   std::function<void()> on_stopped) {
  platform::log::info("quorvel_node", "starting RPC server at `" + rpc_addr.to_string() + "`");
  std::optional<RunningServer> running;
  std::exception_ptr failure;
  try {
    running.emplace(run_server(std::move(app), rpc_addr, private_rpc_addr, std::move(on_stopped)));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (!std::move(errors).send(failure).sent())
      platform::log::error("quorvel_node", "failed to send error to app: " + platform::render_chain(failure));
    co_return;
  }
  { auto started = std::move(errors); }  // closes the channel without a value
  // running stays in this coroutine's frame during the wait; dropping it earlier would stop the
  // servers.
  auto stopped = running->waiter.join();
  co_await std::move(stopped);
}

}  // namespace quorvel_node::rpc_server
