#include "app/program/rpc.hpp"

#include <chrono>
#include <thread>

#include "app/rpc_server/server.hpp"
#include "platform/async/channel.hpp"

namespace quorvel_node::program {
namespace {

// Hands a start-up error of the server to the main thread; a channel closed without one (the
// server started) posts nothing.
boost::asio::awaitable<void> forward_error(platform::async::OneshotReceiver<std::exception_ptr> errors,
                                           std::shared_ptr<Events> events) {
  if (std::optional<std::exception_ptr> error = co_await errors.recv()) {
    events->post(Event{Event::Kind::ServerError, *error});
  }
}

// A task's end, as a future the main thread can wait on.
template <class T>
auto ended_into(std::shared_ptr<std::promise<void>> ended) {
  return [ended](platform::async::Outcome<T>) { ended->set_value(); };
}

}  // namespace

RpcServer::RpcServer(const app::App& app, const cli::Config& config, std::shared_ptr<Events> events) {
  auto [sender, receiver] = platform::async::oneshot<std::exception_ptr>();
  auto serve_ended = std::make_shared<std::promise<void>>();
  auto forward_ended = std::make_shared<std::promise<void>>();
  serve_ended_ = serve_ended->get_future();
  forward_ended_ = forward_ended->get_future();
  const auto executor = app.runtime->executor();
  forward_ = platform::async::spawn_task(executor, forward_error(std::move(receiver), events),
                                         ended_into<void>(forward_ended));
  serve_ = platform::async::spawn_task(
      executor,
      rpc_server::serve(app, config.rpc_addr, config.private_rpc_addr_option(), std::move(sender),
                        [events] { events->post(Event{Event::Kind::ServerStopped}); }),
      ended_into<void>(serve_ended));
}

RpcServer::~RpcServer() {
  serve_.abort();
  serve_ended_.wait();
  forward_.abort();
  forward_ended_.wait();
}

void wait_until_last_copy(const app::App& app) {
  // Every copy shares the refresh task's handle, and nothing else holds it.
  while (app.task_handle.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace quorvel_node::program
