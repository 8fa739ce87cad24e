/*
 * Keeps one count of free permits and one waiting queue behind a mutex, shared by a semaphore, its
 * permits and its parked coroutines. acquire() takes permits at once when it can, otherwise it
 * parks. Destroying a permit runs release(), which adds to the count, grants from the head of the
 * queue and wakes the granted waiters once the mutex is free.
 */
#include "platform/async/sync.hpp"

#include <vector>

namespace platform::async {

namespace detail {

// Stops at the first waiter that does not fit, which keeps the queue fair. With 3 available and
// needs 2, 2, 1, the first is granted, 1 remains, and the third stays queued although it would
// fit.
std::vector<std::shared_ptr<Parked>> SemaphoreState::grant_locked() {
  std::vector<std::shared_ptr<Parked>> woken;
  while (!waiters.empty() && waiters.front()->need <= available) {
    auto& head = waiters.front();
    // Taken here rather than when the waiter resumes, so nobody can grab the permits in between.
    available -= head->need;
    head->granted = true;
    woken.push_back(head->parked);
    waiters.pop_front();
  }
  return woken;
}

void SemaphoreState::release(std::size_t n) {
  std::vector<std::shared_ptr<Parked>> woken;
  {
    std::lock_guard lock(mutex);
    available += n;
    woken = grant_locked();
  }
  for (auto& p : woken) p->wake();
}

}  // namespace detail

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
  if (this != &other) {
    // The permits held so far go back first; the self-assignment test stops a permit from giving
    // up what it still holds.
    if (state_ && count_ > 0) state_->release(count_);
    state_ = std::move(other.state_);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

SemaphorePermit::~SemaphorePermit() {
  if (state_ && count_ > 0) state_->release(count_);
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<detail::SemaphoreState>(permits)) {}

std::optional<SemaphorePermit> Semaphore::try_acquire(std::size_t n) {
  std::lock_guard lock(state_->mutex);
  // A non-empty queue refuses even when enough permits are free, or newcomers would overtake
  // waiters.
  if (!state_->waiters.empty() || state_->available < n) return std::nullopt;
  state_->available -= n;
  return SemaphorePermit(state_, n);
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

asio::awaitable<SemaphorePermit> Semaphore::acquire(std::size_t n) {
  if (auto permit = try_acquire(n)) co_return std::move(*permit);
  // From here on the coroutine uses this copy, not the semaphore object, which may be destroyed
  // during the wait.
  auto state = state_;
  auto waiter = std::make_shared<detail::SemaphoreState::Waiter>();
  waiter->need = n;
  auto wait = detail::park(
      [state, waiter](const std::shared_ptr<detail::Parked>& p) {
        // Checking and queueing share one hold of the mutex; a release between them would find no
        // waiter to grant.
        std::lock_guard lock(state->mutex);
        // The queue may have drained since try_acquire.
        if (state->waiters.empty() && state->available >= waiter->need) {
          state->available -= waiter->need;
          waiter->granted = true;
          return false;
        }
        waiter->parked = p;
        state->waiters.push_back(waiter);
        return true;
      },
      [weak = std::weak_ptr<detail::SemaphoreState>(state), waiter](const std::shared_ptr<detail::Parked>&) {
        auto s = weak.lock();
        if (!s) return true;
        std::vector<std::shared_ptr<detail::Parked>> woken;
        {
          std::lock_guard lock(s->mutex);
          if (waiter->granted) return false;  // the permits are on their way to the waiter
          s->waiters.remove(waiter);
          // The cancelled waiter may have held back smaller requests behind it.
          woken = s->grant_locked();
        }
        for (auto& w : woken) w->wake();
        return true;
      });
  co_await std::move(wait);
  // Granted permits belong to this coroutine now, cancelled or not: the permit returns them.
  co_return SemaphorePermit(state, n);
}

}  // namespace platform::async
