// The channel pool of one peer connection: each message is sent by a task of its own, with at
// most 1 heartbeat and 10 requests in flight (the caller takes a permit before handing a message
// over; the task returns it once the heartbeat is sent or the request's answer has been read or
// has failed). Finished tasks come back as one stream: the answers to requests, and the errors
// of sends that failed.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "lib/net/peer/error/channel_pool.hpp"
#include "lib/net/peer/link.hpp"
#include "platform/async/join_set.hpp"
#include "platform/async/merge.hpp"
#include "platform/async/sync.hpp"

namespace halvern::net::peer {

// A request that was sent, and its answer or why none was read.
struct PeerResponseItem {
  Request request;
  ReceiveResult response;
};

}  // namespace halvern::net::peer

namespace halvern::net::peer::channel_pool {

namespace async = platform::async;
namespace asio = boost::asio;

inline constexpr std::size_t kHeartbeatsInFlight = 1;
inline constexpr std::size_t kRequestsInFlight = 10;

// One held permit for a message of kind `Message` (`Heartbeat` or `Request`); dropping it
// returns the permit.
template <class Message>
class LimiterGuard {
 public:
  explicit LimiterGuard(async::SemaphorePermit permit) : permit_(std::move(permit)) {}

 private:
  async::SemaphorePermit permit_;
};

// The in-flight limit of one kind of message; copies share the permits.
template <class Message>
class Limiter {
 public:
  explicit Limiter(std::size_t permits) : semaphore_(std::make_shared<async::Semaphore>(permits)) {}
  // Waits for a permit.
  asio::awaitable<LimiterGuard<Message>> acquire() const {
    co_return LimiterGuard<Message>(co_await semaphore_->acquire());
  }
  std::size_t available() const { return semaphore_->available(); }

 private:
  std::shared_ptr<async::Semaphore> semaphore_;
};

// What the pool's stream yields.
using Item = std::variant<error::channel_pool::SendMessage, PeerResponseItem>;

class Receiver;

class ChannelPool {
 public:
  // A pool sending over `link`; its tasks run on `runtime`.
  static std::pair<ChannelPool, Receiver> make(async::Handle runtime, std::shared_ptr<Link> link);

  const Limiter<Heartbeat>& heartbeat_limiter() const { return heartbeat_limiter_; }
  const Limiter<Request>& request_limiter() const { return request_limiter_; }

  // Starts the task that sends `request` and reads its answer. Throws
  // error::channel_pool::SpawnRequestTask once the pool's receiver is gone.
  void send_request(Request request, LimiterGuard<Request> guard) const;
  // Starts the task that sends `heartbeat`. Throws error::channel_pool::SpawnHeartbeatTask once
  // the pool's receiver is gone.
  void send_heartbeat(Heartbeat heartbeat, LimiterGuard<Heartbeat> guard) const;

 private:
  ChannelPool(std::shared_ptr<Link> link, platform::async::join_set::Spawner<void> heartbeats,
              platform::async::join_set::Spawner<PeerResponseItem> requests)
      : link_(std::move(link)), heartbeat_spawner_(std::move(heartbeats)), request_spawner_(std::move(requests)) {}

  std::shared_ptr<Link> link_;
  Limiter<Heartbeat> heartbeat_limiter_{kHeartbeatsInFlight};
  Limiter<Request> request_limiter_{kRequestsInFlight};
  platform::async::join_set::Spawner<void> heartbeat_spawner_;
  platform::async::join_set::Spawner<PeerResponseItem> request_spawner_;
};

// The results of the pool's tasks as one stream, the two kinds taking turns as they arrive.
// Dropping it aborts every send task still running.
class Stream {
 public:
  // The next answer or send failure; waits while no task has finished. Never ends.
  asio::awaitable<Item> next();

 private:
  friend class Receiver;
  explicit Stream(async::Merge<std::optional<Item>> merge) : merge_(std::move(merge)) {}
  async::Merge<std::optional<Item>> merge_;
};

class Receiver {
 public:
  // Consumes the receiver. The stream's forwarding tasks run on `executor`.
  Stream into_stream(asio::any_io_executor executor) &&;

 private:
  friend class ChannelPool;
  Receiver(platform::async::join_set::Receiver<void> heartbeats, platform::async::join_set::Receiver<PeerResponseItem> requests)
      : heartbeat_tasks_(std::move(heartbeats)), request_tasks_(std::move(requests)) {}
  platform::async::join_set::Receiver<void> heartbeat_tasks_;
  platform::async::join_set::Receiver<PeerResponseItem> request_tasks_;
};

}  // namespace halvern::net::peer::channel_pool
