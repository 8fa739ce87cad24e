// Tasks: coroutines spawned onto an executor and owned by a handle.
//
// Every task runs on a strand of its own over the given executor, so its cancellation can be
// emitted on the task's own executor (an Asio cancellation signal is not thread-safe). Dropping
// the owning handle (`TaskHandle`, `JoinHandle`) aborts the task: the abort is posted to that
// strand and cancels the operation the task waits on, or the next one it starts; the task then
// ends with operation_aborted unless it finishes first.
//
// A task's end is its `Outcome`: its value, the exception it ended with, or a `JoinError` when it
// was aborted or stopped on a broken invariant (`platform::Fatal`, whose message is printed on
// standard error).
#pragma once

#include "platform/async/park.hpp"
#include "platform/error/error.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform::async {

namespace asio = boost::asio;

// The end of a task that produced no value of its own.
class JoinError : public platform::Error {
 public:
  enum class Kind { Cancelled, Panic };

  static JoinError cancelled();
  // A task ended by a broken invariant (`platform::Fatal`) with its message.
  static JoinError panic(const std::string& message);

  Kind kind() const noexcept { return kind_; }
  bool is_cancelled() const noexcept { return kind_ == Kind::Cancelled; }

 private:
  JoinError(Kind kind, std::string_view message);
  Kind kind_;
};

// A finished task's value (none for void) or the error it ended with.
template <class T>
class Outcome {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  static Outcome success(Stored value = {}) { return Outcome(std::in_place_index<0>, std::move(value)); }
  static Outcome failure(std::exception_ptr error) { return Outcome(std::in_place_index<1>, std::move(error)); }

  bool has_value() const noexcept { return state_.index() == 0; }
  // The error, or null when there is a value.
  std::exception_ptr error() const noexcept {
    return has_value() ? nullptr : std::get<1>(state_);
  }
  // The value; rethrows the error when there is none.
  decltype(auto) value() & {
    if (!has_value()) std::rethrow_exception(std::get<1>(state_));
    if constexpr (!std::is_void_v<T>) return (std::get<0>(state_));
  }
  decltype(auto) value() && {
    if (!has_value()) std::rethrow_exception(std::get<1>(state_));
    if constexpr (!std::is_void_v<T>) return T(std::move(std::get<0>(state_)));
  }

 private:
  template <std::size_t I, class V>
  Outcome(std::in_place_index_t<I> i, V&& v) : state_(i, std::forward<V>(v)) {}
  std::variant<Stored, std::exception_ptr> state_;
};

namespace detail {

// A new strand over `executor`. Over an io_context's own executor the strand is of that type:
// it then fits inside an any_io_executor, whereas a strand over an any_io_executor is kept on the
// heap, and every copy with other properties (each operation's work guard) allocates.
asio::any_io_executor new_strand(const asio::any_io_executor& executor);

// What a task's handles share with the running coroutine.
class TaskCore {
 public:
  explicit TaskCore(asio::any_io_executor strand) : strand_(std::move(strand)) {}

  // Requests cancellation; posts the emit to the task's strand. No effect once finished.
  static void abort(const std::shared_ptr<TaskCore>& core);
  bool finished() const noexcept { return finished_.load(); }
  bool abort_requested() const noexcept { return abort_requested_.load(); }

  // Called on the strand when the coroutine has ended.
  void mark_finished() noexcept { finished_.store(true); }
  asio::cancellation_slot slot() { return signal_.slot(); }
  const asio::any_io_executor& strand() const { return strand_; }

 private:
  asio::any_io_executor strand_;
  asio::cancellation_signal signal_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> abort_requested_{false};
};

// Turns the exception a task ended with into its outcome's error (see JoinError).
std::exception_ptr classify_failure(std::exception_ptr error, const TaskCore& core);

// Prints a broken invariant's message on standard error; returns the JoinError panic that ends
// only the task (or blocking job) that broke it.
std::exception_ptr panic(const platform::Fatal& fatal);

// Delivers a task's outcome exactly once: when the coroutine ends, or as a cancellation when the
// coroutine is destroyed unfinished (its execution context was shut down).
template <class T, class Done>
class Finisher {
 public:
  explicit Finisher(Done done) : done_(std::move(done)) {}
  Finisher(const Finisher&) = delete;
  Finisher& operator=(const Finisher&) = delete;
  ~Finisher() {
    if (!delivered_) done_(Outcome<T>::failure(std::make_exception_ptr(JoinError::cancelled())));
  }
  void deliver(Outcome<T> outcome) {
    if (delivered_) return;
    delivered_ = true;
    done_(std::move(outcome));
  }

 private:
  Done done_;
  bool delivered_ = false;
};

template <class T, class Done>
asio::awaitable<void> run_task(asio::awaitable<T> body, std::shared_ptr<TaskCore> core,
                               std::shared_ptr<Finisher<T, Done>> finisher) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(body);
    core->mark_finished();
    finisher->deliver(Outcome<T>::success());
  } else {
    T value = co_await std::move(body);
    core->mark_finished();
    finisher->deliver(Outcome<T>::success(std::move(value)));
  }
}

}  // namespace detail

// Aborts a task without owning it (copyable; does nothing once the task is gone).
class AbortHandle {
 public:
  AbortHandle() = default;
  explicit AbortHandle(std::weak_ptr<detail::TaskCore> core) : core_(std::move(core)) {}
  void abort() const;
  // True when the task has ended (or the handle is empty).
  bool is_finished() const;

 private:
  std::weak_ptr<detail::TaskCore> core_;
};

// Owns a running task: destroying (or reassigning) the handle aborts it.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskCore> core) : core_(std::move(core)) {}
  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&& other) noexcept;
  ~TaskHandle();

  void abort() const;
  bool is_finished() const;
  AbortHandle abort_handle() const { return AbortHandle(core_); }

 private:
  std::shared_ptr<detail::TaskCore> core_;
};

// Spawns `body` on a new strand over `executor`. `done(Outcome<T>)` is called once, on the task's
// strand, when the task ends (as a cancellation if the context shuts down first); it must not
// throw. The returned handle owns the task.
template <class T, class Done>
TaskHandle spawn_task(const asio::any_io_executor& executor, asio::awaitable<T> body, Done done) {
  auto core = std::make_shared<detail::TaskCore>(detail::new_strand(executor));
  auto finisher = std::make_shared<detail::Finisher<T, Done>>(std::move(done));
  asio::co_spawn(core->strand(), detail::run_task<T, Done>(std::move(body), core, finisher),
                 asio::bind_cancellation_slot(core->slot(), [core, finisher](std::exception_ptr error) {
                   core->mark_finished();
                   if (error) finisher->deliver(Outcome<T>::failure(detail::classify_failure(error, *core)));
                 }));
  return TaskHandle(std::move(core));
}

// Owns a running task and lets one coroutine await its outcome.
template <class T>
class JoinHandle {
 public:
  struct Slot;

  JoinHandle() = default;
  JoinHandle(TaskHandle task, std::shared_ptr<Slot> slot) : task_(std::move(task)), slot_(std::move(slot)) {}

  void abort() const { task_.abort(); }
  bool is_finished() const { return task_.is_finished(); }
  AbortHandle abort_handle() const { return task_.abort_handle(); }

  // Waits for the task to end; returns its value or rethrows its error (a JoinError when it was
  // aborted). Cancelling the wait leaves the task running. Call at most once.
  asio::awaitable<T> join();

  struct Slot : detail::SingleWaiter {
    std::optional<Outcome<T>> outcome;
    bool taken = false;

    void deliver(Outcome<T> o) {
      {
        std::lock_guard lock(mutex);
        outcome.emplace(std::move(o));
      }
      wake_waiter();
    }
    // A second join finds the slot ready and stops on `taken`.
    bool ready() const { return outcome || taken; }
    Outcome<T> take() {
      if (taken) platform::fatal("task joined twice");
      taken = true;
      return *std::exchange(outcome, std::nullopt);
    }
  };

 private:
  TaskHandle task_;
  std::shared_ptr<Slot> slot_;
};

// Spawns `body` on a new strand over `executor`; the handle owns the task.
template <class T>
JoinHandle<T> spawn(const asio::any_io_executor& executor, asio::awaitable<T> body) {
  using Slot = typename JoinHandle<T>::Slot;
  auto slot = std::make_shared<Slot>();
  TaskHandle task = spawn_task(executor, std::move(body), [slot](Outcome<T> o) { slot->deliver(std::move(o)); });
  return JoinHandle<T>(std::move(task), std::move(slot));
}

template <class T>
asio::awaitable<T> JoinHandle<T>::join() {
  auto slot = slot_;
  if (!slot) platform::fatal("join of an empty task handle");
  Outcome<T> o = co_await detail::receive(std::move(slot));
  if constexpr (std::is_void_v<T>) {
    std::move(o).value();
    co_return;
  } else {
    co_return std::move(o).value();
  }
}

}  // namespace platform::async
