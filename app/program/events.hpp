// What the program's main thread waits for once start-up has begun: SIGINT and SIGTERM, read
// through a signal descriptor so that no handler runs on an arbitrary thread, and the events that
// other threads post (start-up finished, the RPC server failed or was stopped).
#pragma once

#include <deque>
#include <exception>
#include <mutex>
#include <optional>

namespace quorvel_node::program {

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts afterwards, so that
// they wait for `Events`; call it before any other thread exists. Their default action is
// restored first, so a signal ignored by whoever started the process still arrives.
void block_stop_signals();

struct Event {
  enum class Kind {
    Interrupted,   // SIGINT or SIGTERM
    Started,       // the start-up thread finished; `error` is set when it failed
    ServerError,   // the RPC server failed; `error` holds its error
    ServerStopped, // the RPC server stopped at a caller's request
  };
  Kind kind;
  std::exception_ptr error{};
};

class Events {
 public:
  // Opens the descriptors; throws std::system_error when they cannot be had.
  Events();
  ~Events();
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  // From any thread: queues `event` and wakes the waiter.
  void post(Event event);
  // Blocks until a signal arrives or an event was posted; signals first, then events in order.
  Event next();
  // The same without waiting: none when nothing is there.
  std::optional<Event> try_next();

 private:
  // One look, waiting up to `timeout_ms` (-1: for ever); none when nothing arrived.
  std::optional<Event> wait(int timeout_ms);
  int signal_fd_ = -1;
  int wake_fd_ = -1;
  std::mutex mutex_;
  std::deque<Event> queue_;
};

}  // namespace quorvel_node::program
