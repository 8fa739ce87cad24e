// A promise: a task's one-shot result that its owner checks without ever waiting, for threads
// that must not block (a window drawing frames). The owner polls; the task fills the slot.
//
// Unlike a TaskHandle, a promise stays safe to drop after its run time is gone: a task whose
// frame was destroyed unfinished (its context shut down) counts as ended with "task was
// cancelled", and nothing is posted to the dead context any more.
#pragma once

#include "platform/async/task.hpp"

#include <boost/asio/post.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform::async {

namespace detail {

// The task's strand and cancellation signal. Only the task holds it (its frame and its completion
// handler), so it goes with the task, also when the task's context is destroyed under it.
struct PromiseStrand {
  explicit PromiseStrand(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;
};

template <class T>
struct PromiseState {
  // The first outcome wins; later ones are dropped.
  void deliver(Outcome<T> o) {
    std::lock_guard lock(mutex);
    if (ended) return;
    ended = true;
    outcome.emplace(std::move(o));
  }

  std::weak_ptr<PromiseStrand> task;
  std::mutex mutex;
  std::optional<Outcome<T>> outcome;
  bool ended = false;
  bool abort_requested = false;
};

// Lives in the task's frame: a frame destroyed before it delivered ends the promise cancelled.
template <class T>
struct PromiseGuard {
  std::shared_ptr<PromiseState<T>> state;
  ~PromiseGuard() { state->deliver(Outcome<T>::failure(std::make_exception_ptr(JoinError::cancelled()))); }
};

template <class T>
asio::awaitable<void> run_promise(asio::awaitable<T> body, std::shared_ptr<PromiseState<T>> state,
                                  std::shared_ptr<PromiseStrand> task) {
  (void)task;  // kept alive by the frame
  PromiseGuard<T> guard{state};
  std::optional<Outcome<T>> outcome;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      outcome.emplace(Outcome<T>::success());
    } else {
      outcome.emplace(Outcome<T>::success(co_await std::move(body)));
    }
  } catch (const platform::Fatal& fatal) {
    outcome.emplace(Outcome<T>::failure(panic(fatal)));
  } catch (...) {
    outcome.emplace(Outcome<T>::failure(std::current_exception()));
  }
  state->deliver(std::move(*outcome));
}

}  // namespace detail

template <class T>
class Promise {
 public:
  // Spawns `body` on a new strand over `executor`; the promise owns the task (dropping the
  // promise aborts it).
  static Promise spawn(const asio::any_io_executor& executor, asio::awaitable<T> body) {
    auto state = std::make_shared<detail::PromiseState<T>>();
    auto task = std::make_shared<detail::PromiseStrand>(executor);
    state->task = task;
    asio::co_spawn(task->strand, detail::run_promise<T>(std::move(body), state, task),
                   asio::bind_cancellation_slot(task->signal.slot(), [task](std::exception_ptr) {
                     // run_promise delivers every outcome itself.
                   }));
    return Promise(std::move(state));
  }

  Promise(Promise&&) noexcept = default;
  Promise& operator=(Promise&& other) noexcept {
    abort();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Promise() { abort(); }

  // The task's outcome once it has ended, taken out of the promise (later calls give none);
  // none while it runs. Never blocks.
  std::optional<Outcome<T>> try_take() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->outcome, std::nullopt);
  }

 private:
  explicit Promise(std::shared_ptr<detail::PromiseState<T>> state) : state_(std::move(state)) {}

  // Cancels the task at its next suspension point unless it has ended; the emit runs on the
  // task's strand.
  void abort() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->ended || state_->abort_requested) return;
      state_->abort_requested = true;
    }
    std::shared_ptr<detail::PromiseStrand> task = state_->task.lock();
    if (!task) return;
    asio::post(task->strand, [task, state = state_] {
      bool ended = false;
      {
        std::lock_guard lock(state->mutex);
        ended = state->ended;
      }
      if (!ended) task->signal.emit(asio::cancellation_type::terminal);
    });
  }

  std::shared_ptr<detail::PromiseState<T>> state_;
};

}  // namespace platform::async
