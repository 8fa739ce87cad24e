/*
 * Starts the mainchain task and queues requests to it. Creation wires a request channel, an event
 * channel and one progress record between the task and its handle, then spawns the task's loop.
 * Both request methods push to the same queue; whether a one-shot sender travels with the request
 * decides where the answer goes.
 */
#include "lib/node/mainchain_task/handle.hpp"

namespace halvern::node::mainchain_task {

std::pair<MainchainTaskHandle, platform::async::Receiver<Event>> MainchainTaskHandle::create(
    platform::async::Handle rt, platform::lmdb::Env env, archive::Archive archive, proto::ValidatorClient validator,
    Timing timing) {
  auto [request_tx, request_rx] = platform::async::unbounded_channel<QueuedRequest>();
  auto [event_tx, event_rx] = platform::async::unbounded_channel<Event>();
  // Shared by the task's writer and the handle's reader, so the pointer is copied into
  // SyncProgress and moved only into the handle.
  auto progress = std::make_shared<SharedProgress>();
  auto task = std::make_shared<MainchainTask>(rt, std::move(validator), std::move(env), std::move(archive),
                                              SyncProgress(progress), std::move(request_rx), std::move(event_tx),
                                              std::move(timing));
  auto join = std::make_shared<platform::async::JoinHandle<void>>(rt.spawn(MainchainTask::run(std::move(task))));
  return {MainchainTaskHandle(std::move(join), std::move(progress), std::move(request_tx)), std::move(event_rx)};
}

std::optional<Request> MainchainTaskHandle::request(Request request) const {
  if (auto sent = requests_.send(QueuedRequest(std::move(request), std::nullopt)); !sent.sent())
    return std::move(sent.handed_back()->first);
  return std::nullopt;
}

std::variant<platform::async::OneshotReceiver<Response>, Request> MainchainTaskHandle::request_oneshot(
    Request request) const {
  auto [tx, rx] = platform::async::oneshot<Response>();
  // A failed send returns the whole pair; only its request goes back to the caller.
  if (auto sent = requests_.send(QueuedRequest(std::move(request), std::move(tx))); !sent.sent())
    return std::move(sent.handed_back()->first);
  return std::move(rx);
}

}  // namespace halvern::node::mainchain_task
