// The blocking-task source of a connection's mailbox: work that must not run on the async
// workers (judging a peer's state reads the databases) runs on the blocking pool, one task at a
// time per connection and in queue order, so one peer never holds more than one blocking
// thread through this queue.
#pragma once

#include <functional>
#include <optional>

#include "lib/net/peer/error/blocking_task.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"

namespace halvern::net::peer::mailbox {

// A blocking task: nothing when it succeeded, else why it failed. A broken invariant
// (platform::Fatal) inside it is a panic.
using BlockingTask = std::function<std::optional<error::blocking_task::TaskError>()>;

class BlockingTasks {
 public:
  BlockingTasks(platform::async::Handle runtime, platform::async::Receiver<BlockingTask> tasks);

  // Runs the queued tasks one after another and returns the next failure (Task, or Join for a
  // panic); nothing once every sender is gone and the queue is empty. A cancelled wait leaves a
  // running task to finish on its thread; its result is discarded.
  boost::asio::awaitable<std::optional<error::blocking_task::Error>> next();

 private:
  platform::async::Handle runtime_;
  platform::async::Receiver<BlockingTask> tasks_;
};

}  // namespace halvern::net::peer::mailbox
