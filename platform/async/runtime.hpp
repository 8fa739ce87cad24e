// The run time: a multi-threaded io_context for tasks, a pool of threads for blocking work, and a
// one-thread pool for tasks that must stay on one thread.
#pragma once

#include "platform/async/task.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform::async {

// Threads for blocking work (database writes, HTTP fetches, signature batches).
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  ~BlockingPool();  // waits for the jobs that are running
  // Waits until every job handed to the pool has run (or was abandoned) and been released; the
  // pool takes no job afterwards.
  void join();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a pool thread; the awaiting coroutine resumes on its own executor with the
  // job's result or exception (a platform::Fatal becomes a JoinError panic). Cancelling the wait
  // abandons the job: one that has not started never runs, one that runs finishes and its result
  // is discarded.
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> run(F job);

 private:
  asio::thread_pool pool_;
};

// A cheap, copyable reference to a run time: where tasks and blocking jobs go.
class Handle {
 public:
  Handle(asio::any_io_executor executor, std::shared_ptr<BlockingPool> blocking)
      : executor_(std::move(executor)), blocking_(std::move(blocking)) {}

  const asio::any_io_executor& executor() const { return executor_; }
  BlockingPool& blocking() const { return *blocking_; }

  // Spawns a task (see `platform::async::spawn`).
  template <class T>
  JoinHandle<T> spawn(asio::awaitable<T> body) const {
    return async::spawn(executor_, std::move(body));
  }

  // Runs `job` on the blocking pool (see BlockingPool::run); the pool is kept alive meanwhile.
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> run_blocking(F job) const {
    return run_on(blocking_, std::move(job));
  }

  // Spawns a task that runs `job` on the blocking pool and ends with its result. Aborting the task
  // abandons the job as described for BlockingPool::run.
  template <class F>
  JoinHandle<std::invoke_result_t<F>> spawn_blocking(F job) const {
    return async::spawn(executor_, run_blocking(std::move(job)));
  }

 private:
  template <class F>
  static asio::awaitable<std::invoke_result_t<F>> run_on(std::shared_ptr<BlockingPool> pool, F job) {
    co_return co_await pool->run(std::move(job));
  }

  asio::any_io_executor executor_;
  std::shared_ptr<BlockingPool> blocking_;
};

// The multi-threaded run time.
class Runtime {
 public:
  // `threads` run tasks; `blocking_threads` run blocking jobs.
  Runtime(std::size_t threads, std::size_t blocking_threads);
  // Stops the workers, waits for the blocking jobs (a handle may keep the pool itself alive) and
  // destroys every task that has not ended. A job's captures are released before the event loop
  // goes, so that what they hold last (a node, its sockets and timers) is torn down while the
  // loop's services still exist.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Handle handle() { return Handle(context_.get_executor(), blocking_); }
  asio::any_io_executor executor() { return context_.get_executor(); }

  // Runs `body` as a task and blocks the calling thread (never a worker) until it ends; returns
  // its value or rethrows its error.
  template <class T>
  T block_on(asio::awaitable<T> body);

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::shared_ptr<BlockingPool> blocking_;
  std::vector<std::thread> threads_;
};

// One thread with its own io_context, for tasks that must stay on one thread while they wait.
class PinnedPool {
 public:
  PinnedPool();
  ~PinnedPool();
  PinnedPool(const PinnedPool&) = delete;
  PinnedPool& operator=(const PinnedPool&) = delete;

  asio::any_io_executor executor() { return context_.get_executor(); }

  // Spawns a task on the pool's thread; the handle owns it.
  template <class T>
  JoinHandle<T> spawn(asio::awaitable<T> body) {
    return async::spawn(executor(), std::move(body));
  }

 private:
  asio::io_context context_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

// Runs the handlers of `context` that are ready, and those they make ready, until none is left;
// never blocks. For deterministic tests on a single-threaded context.
void run_until_idle(asio::io_context& context);

namespace detail {

// Runs an io_context until it is stopped; a platform::Fatal or exception escaping a handler is
// printed and the loop goes on (it ends only the handler that raised it).
void run_worker(asio::io_context& context);

template <class R>
struct BlockingJob {
  std::mutex mutex;
  std::optional<Outcome<R>> outcome;
  std::shared_ptr<Parked> waiter;
  bool abandoned = false;
};

// The outcome of the job that threw the current exception.
std::exception_ptr blocking_failure();

}  // namespace detail

template <class F>
asio::awaitable<std::invoke_result_t<F>> BlockingPool::run(F job) {
  using R = std::invoke_result_t<F>;
  auto state = std::make_shared<detail::BlockingJob<R>>();
  asio::post(pool_, [state, job = std::move(job)]() mutable {
    {
      std::lock_guard lock(state->mutex);
      if (state->abandoned) return;
    }
    std::optional<Outcome<R>> outcome;
    try {
      if constexpr (std::is_void_v<R>) {
        job();
        outcome.emplace(Outcome<R>::success());
      } else {
        outcome.emplace(Outcome<R>::success(job()));
      }
    } catch (...) {
      outcome.emplace(Outcome<R>::failure(detail::blocking_failure()));
    }
    std::shared_ptr<detail::Parked> waiter;
    {
      std::lock_guard lock(state->mutex);
      state->outcome = std::move(outcome);
      waiter = std::move(state->waiter);
    }
    if (waiter) waiter->wake();
  });
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (state->outcome) {
        Outcome<R> o = std::move(*state->outcome);
        state->outcome.reset();
        if constexpr (std::is_void_v<R>) {
          std::move(o).value();
          co_return;
        } else {
          co_return std::move(o).value();
        }
      }
    }
    auto wait = detail::park(
        [state](const std::shared_ptr<detail::Parked>& p) {
          std::lock_guard lock(state->mutex);
          if (state->outcome) return false;
          state->waiter = p;
          return true;
        },
        [state](const std::shared_ptr<detail::Parked>&) {
          std::lock_guard lock(state->mutex);
          state->abandoned = true;
          state->waiter.reset();
          return true;
        });
    co_await std::move(wait);
    if (detail::cancelled(co_await asio::this_coro::cancellation_state)) {
      std::lock_guard lock(state->mutex);
      state->abandoned = true;
      detail::throw_aborted();
    }
  }
}

template <class T>
T Runtime::block_on(asio::awaitable<T> body) {
  // A lock and a condition variable rather than a promise: setting a promise's value costs a
  // futex call of its own (a one-time initialisation) besides the wake of the blocked caller.
  struct Blocked {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<Outcome<T>> outcome;
  };
  auto blocked = std::make_shared<Blocked>();
  TaskHandle task = spawn_task(executor(), std::move(body), [blocked](Outcome<T> o) {
    {
      std::lock_guard lock(blocked->mutex);
      blocked->outcome.emplace(std::move(o));
    }
    blocked->ended.notify_one();
  });
  std::unique_lock lock(blocked->mutex);
  blocked->ended.wait(lock, [&] { return blocked->outcome.has_value(); });
  Outcome<T> outcome = std::move(*blocked->outcome);
  lock.unlock();
  if constexpr (std::is_void_v<T>) {
    std::move(outcome).value();
  } else {
    return std::move(outcome).value();
  }
}

}  // namespace platform::async
