// The outbound request queue of one peer connection.
//
// The sending half (`Sender`) queues requests and heartbeats without waiting and drops a
// request equal to one queued before (same `Request::hash`). The receiving half, turned into a
// stream (`Stream`), paces the queue: a heartbeat leaves it once the heartbeat permit is free; a
// request once a request permit is free and the rate limiter lets its cost pass, strictly in
// queue order. Each message then goes to the channel pool; answers go to the connection's
// peer-response queue, and everything that goes wrong comes out of the stream as an error.
//
// A request that failed, or that the peer answered negatively (NoBlock, NoHeader,
// TransactionRejected), is forgotten so that it can be asked again; a positive answer keeps it
// remembered. At most kMaxRequestHashes hashes are kept, the oldest going first.
#pragma once

#include <array>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "lib/net/peer/channel_pool.hpp"
#include "lib/net/peer/error/request_queue.hpp"
#include "lib/net/peer/rate_limiter.hpp"
#include "platform/async/channel.hpp"

namespace halvern::net::peer::request_queue {

namespace async = platform::async;
namespace asio = boost::asio;

inline constexpr std::size_t kMaxRequestHashes = 100'000;

using RequestHash = std::array<uint8_t, 32>;

class Sender;
class ErrorRx;
class Stream;
namespace testing {
struct Access;  // lets the tests of the queue's users read what was queued
}

// A new queue whose rate limiter runs on `clock`, remembering at most `max_hashes` requests.
std::pair<Sender, ErrorRx> make(std::shared_ptr<async::Clock> clock, std::size_t max_hashes = kMaxRequestHashes);

// The hashes of the requests queued on one connection, oldest first; thread-safe.
class RequestHashes {
 public:
  explicit RequestHashes(std::size_t capacity = kMaxRequestHashes) : capacity_(capacity) {}
  // Records `hash`; false when it was recorded already. Past the capacity the oldest goes.
  bool insert(const RequestHash& hash);
  // Forgets `hash` if it is recorded.
  void forget(const RequestHash& hash);
  bool contains(const RequestHash& hash) const;
  std::size_t size() const;

 private:
  struct Hasher {
    std::size_t operator()(const RequestHash& h) const noexcept;
  };
  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::list<RequestHash> order_;
  std::unordered_map<RequestHash, std::list<RequestHash>::iterator, Hasher> index_;
};

class Sender {
 public:
  // Queues `request`: true when queued, false when an equal request was queued before (the new
  // one is dropped). Throws error::request_queue::SendRequest when the receiving half is gone
  // (the hash stays recorded). Never waits; callable from any thread.
  bool send_request(Request request) const;
  // Queues `heartbeat` (never deduplicated). Throws error::request_queue::SendHeartbeat when the
  // receiving half is gone.
  void send_heartbeat(Heartbeat heartbeat) const;

 private:
  friend std::pair<Sender, ErrorRx> make(std::shared_ptr<async::Clock> clock, std::size_t max_hashes);
  Sender(std::shared_ptr<RequestHashes> hashes, async::Sender<Heartbeat> heartbeats, async::Sender<Request> requests)
      : hashes_(std::move(hashes)), heartbeat_tx_(std::move(heartbeats)), request_tx_(std::move(requests)) {}
  std::shared_ptr<RequestHashes> hashes_;
  async::Sender<Heartbeat> heartbeat_tx_;
  async::Sender<Request> request_tx_;
};

// The receiving half, kept until the connection's mailbox stream is built.
class ErrorRx {
 public:
  // Consumes the receiving half: builds the channel pool over `link` (tasks on `runtime`) and
  // returns the stream that must be polled for anything to be sent. Answers go to
  // `peer_responses`.
  Stream into_stream(async::Handle runtime, std::shared_ptr<Link> link,
                     async::Sender<PeerResponseItem> peer_responses) &&;

 private:
  friend std::pair<Sender, ErrorRx> make(std::shared_ptr<async::Clock> clock, std::size_t max_hashes);
  friend struct testing::Access;
  ErrorRx(std::shared_ptr<RequestHashes> hashes, std::shared_ptr<RateLimiter> limiter,
          async::Receiver<Heartbeat> heartbeats, async::Receiver<Request> requests)
      : hashes_(std::move(hashes)),
        rate_limiter_(std::move(limiter)),
        heartbeat_rx_(std::move(heartbeats)),
        request_rx_(std::move(requests)) {}
  std::shared_ptr<RequestHashes> hashes_;
  std::shared_ptr<RateLimiter> rate_limiter_;
  async::Receiver<Heartbeat> heartbeat_rx_;
  async::Receiver<Request> request_rx_;
};

// One paced source item: a message with its permit, or a finished send task's result.
struct HeartbeatReady {
  Heartbeat heartbeat;
  channel_pool::LimiterGuard<Heartbeat> guard;
};
struct RequestReady {
  Request request;
  channel_pool::LimiterGuard<Request> guard;
};
using SourceItem = std::variant<channel_pool::Item, HeartbeatReady, RequestReady>;

class Stream {
 public:
  // Sends what is ready and passes answers on; returns the next error. Never ends.
  asio::awaitable<error::request_queue::Error> next();

 private:
  friend class ErrorRx;
  Stream(channel_pool::ChannelPool pool, async::Merge<SourceItem> sources, std::shared_ptr<RequestHashes> hashes,
         async::Sender<PeerResponseItem> peer_responses)
      : pool_(std::move(pool)),
        sources_(std::move(sources)),
        hashes_(std::move(hashes)),
        peer_responses_(std::move(peer_responses)) {}
  channel_pool::ChannelPool pool_;
  async::Merge<SourceItem> sources_;
  std::shared_ptr<RequestHashes> hashes_;
  async::Sender<PeerResponseItem> peer_responses_;
};

}  // namespace halvern::net::peer::request_queue
