// The JSON-RPC server of a headless run: its task spawned on the application's run time, its
// start-up error and its stop turned into events for the main thread.
#pragma once

#include <future>
#include <memory>

#include "app/app/app.hpp"
#include "app/cli/config.hpp"
#include "app/program/events.hpp"
#include "platform/async/task.hpp"

namespace quorvel_node::program {

class RpcServer {
 public:
  // Spawns the server task with a copy of `app` on its run time: a start-up failure posts
  // ServerError with the error, a stop asked by a caller (the `stop` method) ServerStopped.
  RpcServer(const app::App& app, const cli::Config& config, std::shared_ptr<Events> events);
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;
  // Stops the servers and waits until the server task and the error forwarder have ended.
  ~RpcServer();

 private:
  std::future<void> serve_ended_;
  std::future<void> forward_ended_;
  platform::async::TaskHandle serve_;
  platform::async::TaskHandle forward_;
};

// Waits until `app` is the last copy of its application, so that releasing it joins the run
// time on this thread (the server's method tables release theirs on the run time, after the
// server task has ended). Polls; the caller bounds the wait.
void wait_until_last_copy(const app::App& app);

}  // namespace quorvel_node::program
