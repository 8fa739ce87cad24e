#include "platform/jsonrpc/deadline.hpp"

namespace platform::jsonrpc::detail {

using Clock = std::chrono::steady_clock;

struct Deadline::State {
  State(boost::asio::any_io_executor strand, std::function<void()> action)
      : timer(std::move(strand)), on_expiry(std::move(action)) {}
  boost::asio::steady_timer timer;
  std::function<void()> on_expiry;
  Clock::time_point at = Clock::time_point::max();
  // The wait that counts: a wait cancelled by arming anew completes with a stale number.
  uint64_t generation = 0;
  bool waiting = false;
};

Deadline::Deadline(boost::asio::any_io_executor strand, std::function<void()> on_expiry)
    : state_(std::make_shared<State>(std::move(strand), std::move(on_expiry))) {}

Deadline::~Deadline() {
  state_->on_expiry = nullptr;
  state_->timer.cancel();
}

void Deadline::expires_after(Clock::duration limit) {
  state_->at = Clock::now() + limit;
  // A wait for a later time would miss this deadline; one for an earlier time sleeps on when it
  // wakes.
  if (!state_->waiting || state_->timer.expiry() > state_->at) arm(state_);
}

void Deadline::expires_never() { state_->at = Clock::time_point::max(); }

void Deadline::arm(const std::shared_ptr<State>& state) {
  uint64_t generation = ++state->generation;
  state->waiting = true;
  state->timer.expires_at(state->at);
  state->timer.async_wait([state, generation](const boost::system::error_code&) {
    if (generation != state->generation) return;
    state->waiting = false;
    if (!state->on_expiry || state->at == Clock::time_point::max()) return;
    if (Clock::now() < state->at) {
      arm(state);
      return;
    }
    state->at = Clock::time_point::max();
    state->on_expiry();
  });
}

}  // namespace platform::jsonrpc::detail
