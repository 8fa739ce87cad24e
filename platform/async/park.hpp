// Suspending a coroutine until another thread wakes it: the one building block of every waiting
// primitive in this toolkit (channels, locks, semaphores, task joins, the manual clock).
//
// A parked wait is completed exactly once, by whichever comes first: a wake (success), a
// cancellation through the coroutine's cancellation slot (operation_aborted), or the shutdown of
// the coroutine's execution context (the handler is destroyed unrun, which destroys the
// coroutine's frame, as Asio does for its own pending operations). Completions are always posted
// (or deferred, see `wake_after_caller`) to the waiter's executor, never run inline in the waker.
//
// A parked wait does not count as outstanding work of the io_context; the coroutine's own
// spawn keeps the context running.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::async::detail {

namespace asio = boost::asio;

using WakeHandler = asio::any_completion_handler<void(boost::system::error_code)>;

// One suspended wait. Once completed or discarded it no longer refers to its executor, so it
// may be destroyed on any thread, after its context too.
class Parked {
 public:
  Parked(WakeHandler handler, asio::any_io_executor executor);

  // Resumes the waiter normally. False when it was resumed (or discarded) already.
  bool wake();
  // As `wake`, for a waker that runs as a handler of the waiter's execution context and returns
  // without waiting for the waiter: the waiter is queued behind that handler, on its thread,
  // instead of waking another worker for it (a futex call or a reactor interrupt, and a hand-off
  // between threads). From any other thread it is `wake`.
  bool wake_after_caller();
  // Resumes the waiter with operation_aborted. False when it was resumed already.
  bool abort_wait();
  // Destroys the handler without running it (context shutdown); waits for a wake that is
  // posting at that moment.
  void discard();

 private:
  bool complete(boost::system::error_code ec, bool after_caller);

  std::mutex mutex_;
  std::optional<WakeHandler> handler_;
  asio::any_io_executor executor_;
};

// Keeps `parked` known to the execution context of `executor`, so that shutting the context
// down destroys a wait that nobody will ever complete.
void register_parked(const asio::any_io_executor& executor, const std::shared_ptr<Parked>& parked);

// Suspends the calling coroutine until woken.
// `enlist(const std::shared_ptr<Parked>&)` runs first, on the calling thread: it returns false
// when the condition waited for already holds (the coroutine then continues at once), else it
// stores the parked wait where a waker will find it. `forget(const std::shared_ptr<Parked>&)`
// runs when the wait is cancelled: it removes the wait from wherever `enlist` put it and returns
// true, and the coroutine resumes with operation_aborted; it returns false when the wait was
// already granted something it must not lose (the coroutine then resumes normally).
// Callers re-check their condition after resuming (see `cancelled`).
template <class Enlist, class Forget>
asio::awaitable<void> park(Enlist enlist, Forget forget) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      [enlist = std::move(enlist), forget = std::move(forget)](auto handler) mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        asio::any_io_executor executor = asio::get_associated_executor(handler);
        auto parked = std::make_shared<Parked>(WakeHandler(std::move(handler)), executor);
        // The slot is assigned before the wait becomes visible to wakers: afterwards the
        // coroutine (and the slot's storage) may be gone at any moment.
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<Parked>(parked), forget](asio::cancellation_type) mutable {
            if (auto p = weak.lock()) {
              if (forget(p)) p->abort_wait();
            }
          });
        }
        if (!enlist(parked)) {
          parked->wake();
          return;
        }
        register_parked(executor, parked);
      },
      asio::use_awaitable);
}

// Whether cancellation was requested for the coroutine that owns `state`. A primitive checks it
// after resuming from `park` and before taking anything, so that a value is never taken by a
// coroutine that is about to be cancelled (the value stays for the next taker).
inline bool cancelled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

// Throws operation_aborted.
[[noreturn]] void throw_aborted();

// State shared with one waiting coroutine at a time (a channel's receiver, a task's joiner).
struct SingleWaiter {
  std::mutex mutex;
  std::shared_ptr<Parked> waiter;

  // Wakes the waiting coroutine, if any. Call without holding `mutex`.
  void wake_waiter() {
    std::shared_ptr<Parked> w;
    {
      std::lock_guard lock(mutex);
      w = std::move(waiter);
    }
    if (w) w->wake();
  }

  // Parks the caller until `ready()` (checked under `mutex`) holds, then checks cancellation.
  template <class Ready>
  asio::awaitable<void> wait(std::shared_ptr<SingleWaiter> self, Ready ready) {
    auto wait = park(
        [self, ready](const std::shared_ptr<Parked>& p) {
          std::lock_guard lock(self->mutex);
          if (ready()) return false;
          self->waiter = p;
          return true;
        },
        [weak = std::weak_ptr<SingleWaiter>(self)](const std::shared_ptr<Parked>& p) {
          if (auto s = weak.lock()) {
            std::lock_guard lock(s->mutex);
            if (s->waiter == p) s->waiter.reset();
          }
          return true;
        });
    co_await std::move(wait);
    if (cancelled(co_await asio::this_coro::cancellation_state)) throw_aborted();
  }
};

// Waits until `state->ready()` holds, then returns `state->take()`; both run under `state->mutex`.
// `State` derives from SingleWaiter and calls `wake_waiter()` whenever it may have become ready.
// A cancelled receive takes nothing.
template <class State>
asio::awaitable<decltype(std::declval<State&>().take())> receive(std::shared_ptr<State> state) {
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (state->ready()) co_return state->take();
    }
    auto wait = state->wait(state, [raw = state.get()] { return raw->ready(); });
    co_await std::move(wait);
  }
}

}  // namespace platform::async::detail
