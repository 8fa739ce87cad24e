/*
 * Implements the watch channel around a version counter. `notify` raises it and wakes the parked
 * receivers; `next` yields when it differs from the version last seen and otherwise parks until a
 * change or the end of the last sender. One mutex guards counter, sender count and waiters.
 */
#include "platform/async/channel.hpp"

#include <algorithm>

namespace platform::async {
namespace {

void wake_all(detail::Watch& state) {
  std::deque<std::shared_ptr<detail::Parked>> waiters;
  {
    std::lock_guard lock(state.mutex);
    // Taking the list out first lets `wake` run without the mutex.
    waiters.swap(state.waiters);
  }
  for (auto& w : waiters) w->wake();
}

}  // namespace

WatchSender::WatchSender() : state_(std::make_shared<detail::Watch>()) {}

WatchSender::WatchSender(const WatchSender& other) : state_(other.state_) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

WatchSender::~WatchSender() {
  // A moved-from sender has no state and was not counted.
  if (!state_) return;
  bool last;
  {
    std::lock_guard lock(state_->mutex);
    last = --state_->senders == 0;
  }
  if (last) wake_all(*state_);
}

void WatchSender::notify() const {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->version;
  }
  wake_all(*state_);
}

WatchReceiver WatchSender::subscribe() const { return WatchReceiver(state_); }

asio::awaitable<std::optional<Unit>> WatchReceiver::next() {
  auto state = state_;
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (!seen_ || *seen_ != state->version) {
        seen_ = state->version;
        co_return Unit{};
      }
      if (state->senders == 0) co_return std::nullopt;
    }
    const std::uint64_t seen = *seen_;
    auto wait = detail::park(
        [state, seen](const std::shared_ptr<detail::Parked>& p) {
          std::lock_guard lock(state->mutex);
          // Checked again under the lock: a notification arriving since the check above found no
          // waiter to wake, and queueing now would miss it.
          if (state->version != seen || state->senders == 0) return false;
          state->waiters.push_back(p);
          return true;
        },
        [weak = std::weak_ptr<detail::Watch>(state)](const std::shared_ptr<detail::Parked>& p) {
          if (auto s = weak.lock()) {
            std::lock_guard lock(s->mutex);
            std::erase(s->waiters, p);
          }
          return true;
        });
    co_await std::move(wait);
    if (detail::cancelled(co_await asio::this_coro::cancellation_state)) detail::throw_aborted();
  }
}

}  // namespace platform::async
