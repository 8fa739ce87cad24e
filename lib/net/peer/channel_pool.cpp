/*
 * Sends each message in a coroutine of its own, spawned into one of two join sets that share the
 * link. The pool keeps the spawning ends and the receiver the result ends, so a finished task
 * travels from its join set through a mapping function into one merged stream. Answers and send
 * failures come out of that stream, while a heartbeat that went out is dropped on the way. The
 * permit travels inside the task.
 */
#include "lib/net/peer/channel_pool.hpp"

namespace halvern::net::peer::channel_pool {

namespace {

namespace errors = error::channel_pool;
namespace connection = error::connection;

// Sends one request; the permit goes back as soon as the answer was read or failed.
asio::awaitable<PeerResponseItem> send_request_task(std::shared_ptr<Link> link, Request request,
                                                    LimiterGuard<Request> guard) {
  // If this throws, the guard is still a parameter of the coroutine and gives its permit back when
  // the frame is destroyed.
  ReceiveResult response = co_await link->send_request(request);
  { [[maybe_unused]] LimiterGuard<Request> released = std::move(guard); }
  // The permit is already back, so an answer waiting to be taken from the stream does not count
  // against the limit.
  co_return PeerResponseItem{std::move(request), std::move(response)};
}

// Sends one heartbeat; the permit goes back when the send has ended, successfully or not.
asio::awaitable<void> send_heartbeat_task(std::shared_ptr<Link> link, Heartbeat heartbeat,
                                          LimiterGuard<Heartbeat> guard) {
  [[maybe_unused]] LimiterGuard<Heartbeat> held = std::move(guard);
  co_await link->send_heartbeat(heartbeat.state);
}

// A send task's failure as the pool reports it.
template <class Connection>
errors::SendMessage send_failure(const std::exception_ptr& error, errors::Task (*task_error)(std::exception_ptr)) {
  // Rethrowing recovers the error's type. The caller names the one send error its kind of task may
  // throw; any other error goes through task_error.
  try {
    std::rethrow_exception(error);
  } catch (const Connection& e) {
    return errors::SendMessage(connection::SendMessage(e));
  } catch (...) {
    // Cancelled, panicked, or an error the task should not have thrown.
  }
  return errors::SendMessage(task_error(error));
}

std::optional<Item> from_heartbeat(platform::async::join_set::Item<void> outcome) {
  if (outcome.has_value()) return std::nullopt;
  return Item(send_failure<connection::SendHeartbeat>(outcome.error(), &errors::Task::heartbeat));
}

std::optional<Item> from_request(platform::async::join_set::Item<PeerResponseItem> outcome) {
  if (outcome.has_value()) return Item(std::move(outcome).value());
  return Item(send_failure<connection::SendRequest>(outcome.error(), &errors::Task::request));
}

}  // namespace

std::pair<ChannelPool, Receiver> ChannelPool::make(async::Handle runtime, std::shared_ptr<Link> link) {
  auto [heartbeat_spawner, heartbeat_tasks] = platform::async::join_set::make<void>(runtime);
  auto [request_spawner, request_tasks] = platform::async::join_set::make<PeerResponseItem>(runtime);
  return {ChannelPool(std::move(link), std::move(heartbeat_spawner), std::move(request_spawner)),
          Receiver(std::move(heartbeat_tasks), std::move(request_tasks))};
}

void ChannelPool::send_request(Request request, LimiterGuard<Request> guard) const {
  // The guard moves into the coroutine with the request, so dropping an unstarted coroutine
  // returns the permit too.
  if (!request_spawner_.spawn(send_request_task(link_, std::move(request), std::move(guard))))
    throw errors::SpawnRequestTask();
}

void ChannelPool::send_heartbeat(Heartbeat heartbeat, LimiterGuard<Heartbeat> guard) const {
  if (!heartbeat_spawner_.spawn(send_heartbeat_task(link_, std::move(heartbeat), std::move(guard))))
    throw errors::SpawnHeartbeatTask();
}

asio::awaitable<Item> Stream::next() {
  for (;;) {
    // The outer optional is empty when the merge has ended, the inner one when a heartbeat was
    // sent and there is nothing to report.
    std::optional<std::optional<Item>> got = co_await merge_.next();
    if (!got) platform::fatal("the channel pool's task streams should never end");
    if (*got) co_return std::move(**got);
  }
}

Stream Receiver::into_stream(asio::any_io_executor executor) && {
  async::Merge<std::optional<Item>> merge(std::move(executor));
  merge.add(std::move(heartbeat_tasks_), &from_heartbeat);
  merge.add(std::move(request_tasks_), &from_request);
  return Stream(std::move(merge));
}

}  // namespace halvern::net::peer::channel_pool
