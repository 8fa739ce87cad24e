// Inside the server: a connection's time-out as one timer that is armed again only when it fires.
// Moving the deadline stores a time point; the timer wakes at the deadline it was armed for and
// then either acts or sleeps on until the later deadline. A timer per read and per write would
// cost two timer operations per call, and the completion of each cancelled wait is queued on the
// run time, where another thread may pick it up and contend for the connection's strand.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform::jsonrpc::detail {

class Deadline {
 public:
  // `on_expiry` runs on `strand` (the connection's), once per deadline that passes.
  Deadline(boost::asio::any_io_executor strand, std::function<void()> on_expiry);
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  // `on_expiry` never runs after this. Call on the strand.
  ~Deadline();

  // The deadline is `limit` from now, replacing any earlier one.
  void expires_after(std::chrono::steady_clock::duration limit);
  // No deadline until the next expires_after.
  void expires_never();

 private:
  struct State;
  static void arm(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace platform::jsonrpc::detail
