// The handle of the mainchain task: starts it, queues requests to it and reads its progress.
// Copies reach the same task; the task is aborted when the last copy goes.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "lib/archive/archive.hpp"
#include "lib/node/mainchain_task/messages.hpp"
#include "lib/node/mainchain_task/task.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"

namespace halvern::node::mainchain_task {

class MainchainTaskHandle {
 public:
  // Starts the task on `rt` and returns its handle with the receiving end of its event queue.
  static std::pair<MainchainTaskHandle, platform::async::Receiver<Event>> create(
      platform::async::Handle rt, platform::lmdb::Env env, archive::Archive archive,
      proto::ValidatorClient validator, Timing timing = {});

  // Queues `request` without waiting; its answer comes as Event::Response. Hands the request
  // back when the task has ended.
  std::optional<Request> request(Request request) const;

  // Queues `request` with a one-shot channel for its answer; the receiver reports nothing when
  // the task is aborted first. Hands the request back when the task has ended.
  std::variant<platform::async::OneshotReceiver<Response>, Request> request_oneshot(Request request) const;

  // A copy of the current progress.
  MainchainSyncProgress sync_progress() const { return progress_->get(); }

 private:
  MainchainTaskHandle(std::shared_ptr<platform::async::JoinHandle<void>> task, std::shared_ptr<SharedProgress> progress,
                      platform::async::Sender<QueuedRequest> requests)
      : task_(std::move(task)), progress_(std::move(progress)), requests_(std::move(requests)) {}

  std::shared_ptr<platform::async::JoinHandle<void>> task_;  // the last copy aborts the task
  std::shared_ptr<SharedProgress> progress_;
  platform::async::Sender<QueuedRequest> requests_;
};

}  // namespace halvern::node::mainchain_task
