// A promise: a task's one-shot result that its owner checks without ever waiting, for threads
// that must not block (a window drawing frames). The owner polls; the task fills the slot.
#pragma once

#include "platform/async/task.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::async {

template <class T>
class Promise {
 public:
  // Spawns `body` on a new strand over `executor`; the promise owns the task (dropping the
  // promise aborts it).
  static Promise spawn(const asio::any_io_executor& executor, asio::awaitable<T> body) {
    auto slot = std::make_shared<Slot>();
    TaskHandle task = spawn_task(executor, std::move(body), [slot](Outcome<T> outcome) {
      std::lock_guard lock(slot->mutex);
      slot->outcome.emplace(std::move(outcome));
    });
    return Promise(std::move(task), std::move(slot));
  }

  // The task's outcome once it has ended, taken out of the promise (later calls give none);
  // none while it runs. A task that could not finish (its run time shut down under it) ends
  // with JoinError "task was cancelled". Never blocks.
  std::optional<Outcome<T>> try_take() {
    std::lock_guard lock(slot_->mutex);
    return std::exchange(slot_->outcome, std::nullopt);
  }

 private:
  struct Slot {
    std::mutex mutex;
    std::optional<Outcome<T>> outcome;
  };
  Promise(TaskHandle task, std::shared_ptr<Slot> slot) : task_(std::move(task)), slot_(std::move(slot)) {}

  TaskHandle task_;
  std::shared_ptr<Slot> slot_;
};

}  // namespace platform::async
