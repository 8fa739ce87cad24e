// A set of spawned tasks whose results arrive as one stream, in the order the tasks finish.
//
// The `Receiver` owns the set: dropping it aborts every task still in it. A `Spawner` refers to
// the set weakly and never keeps it alive; once the receiver is gone, spawning runs nothing and
// returns no handle. A task leaves the set when the receiver yields its result.
#pragma once

#include "platform/async/runtime.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace platform::async::join_set {

// A task's result, or the error it ended with: its own exception, or a JoinError when it was
// aborted or stopped on a broken invariant.
template <class T>
using Item = async::Outcome<T>;

namespace detail {

template <class T>
struct Inner : async::detail::SingleWaiter {
  explicit Inner(async::Handle runtime) : runtime(std::move(runtime)) {}

  async::Handle runtime;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, async::TaskHandle> tasks;
  std::deque<std::pair<std::uint64_t, Item<T>>> finished;
  // Tasks whose result was yielded before `spawn` had filed their handle.
  std::set<std::uint64_t> yielded_early;

  bool ready() const { return !finished.empty(); }
  // The first finished result, and the handle of its task (to be dropped outside the lock).
  std::pair<Item<T>, async::TaskHandle> take() {
    auto& [id, result] = finished.front();
    std::pair<Item<T>, async::TaskHandle> taken(std::move(result), async::TaskHandle());
    if (auto it = tasks.find(id); it != tasks.end()) {
      taken.second = std::move(it->second);
      tasks.erase(it);
    } else {
      yielded_early.insert(id);
    }
    finished.pop_front();
    return taken;
  }
};

}  // namespace detail

template <class T>
class Spawner {
 public:
  explicit Spawner(std::weak_ptr<detail::Inner<T>> inner) : inner_(std::move(inner)) {}

  // Starts `task` on the run time's workers; no handle (and the task never runs) once the
  // receiver is gone.
  std::optional<async::AbortHandle> spawn(asio::awaitable<T> task) const {
    auto inner = inner_.lock();
    if (!inner) return std::nullopt;
    std::uint64_t id;
    {
      std::lock_guard lock(inner->mutex);
      id = inner->next_id++;
    }
    async::TaskHandle handle = async::spawn_task(
        inner->runtime.executor(), std::move(task), [weak = inner_, id](Item<T> item) {
          auto in = weak.lock();
          if (!in) return;
          {
            std::lock_guard lock(in->mutex);
            in->finished.emplace_back(id, std::move(item));
          }
          in->wake_waiter();
        });
    async::AbortHandle abort = handle.abort_handle();
    std::lock_guard lock(inner->mutex);
    if (inner->yielded_early.erase(id) == 0) inner->tasks.emplace(id, std::move(handle));
    return abort;
  }

  // Runs `job` on the run time's blocking pool as a task of the set (see `spawn`).
  template <class F>
  std::optional<async::AbortHandle> spawn_blocking(F job) const {
    auto inner = inner_.lock();
    if (!inner) return std::nullopt;
    return spawn(inner->runtime.run_blocking(std::move(job)));
  }

 private:
  std::weak_ptr<detail::Inner<T>> inner_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::Inner<T>> inner) : inner_(std::move(inner)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (!inner_) return;
    std::map<std::uint64_t, async::TaskHandle> tasks;
    {
      std::lock_guard lock(inner_->mutex);
      tasks.swap(inner_->tasks);
      inner_->waiter.reset();
    }
    // `tasks` is destroyed here, outside the lock: each handle aborts its task.
  }

  // The result of the task that finished first among those not yet yielded. The stream never
  // ends: with no task running it waits for the next spawn and its end.
  asio::awaitable<Item<T>> next() {
    auto taken = co_await async::detail::receive(inner_);
    co_return std::move(taken.first);
  }

 private:
  std::shared_ptr<detail::Inner<T>> inner_;
};

// An empty set on `runtime`: the receiver holds it, the spawner refers to it weakly.
template <class T>
std::pair<Spawner<T>, Receiver<T>> make(async::Handle runtime) {
  auto inner = std::make_shared<detail::Inner<T>>(std::move(runtime));
  return {Spawner<T>(inner), Receiver<T>(inner)};
}

}  // namespace platform::async::join_set
