/*
 * Joins two message queues and the results of finished sends into one loop that runs only while
 * Stream::next is awaited. make creates both halves around a shared hash record: Sender adds to it
 * before queueing, and Stream removes hashes whose requests may be asked again. into_stream
 * consumes the receiving half and merges three sources. Each queued message picks up its permit in
 * its source and carries it into the pool, and next keeps handling items until one yields an error
 * to return.
 */
#include "lib/net/peer/request_queue.hpp"

#include <cstring>

namespace halvern::net::peer::request_queue {

namespace {

namespace errors = error::request_queue;
namespace pool_errors = error::channel_pool;

// Heartbeats leave the queue one at a time, each once it holds the heartbeat permit.
struct HeartbeatSource {
  async::Receiver<Heartbeat> rx;
  channel_pool::Limiter<Heartbeat> limiter;

  asio::awaitable<std::optional<HeartbeatReady>> next() {
    std::optional<Heartbeat> heartbeat = co_await rx.next();
    if (!heartbeat) co_return std::nullopt;
    // The permit is awaited only after a heartbeat has arrived, so an empty queue holds none.
    channel_pool::LimiterGuard<Heartbeat> guard = co_await limiter.acquire();
    co_return HeartbeatReady{std::move(*heartbeat), std::move(guard)};
  }
};

// Requests leave the queue in order, each once it holds a request permit and its cost has
// passed the rate limiter; the requests behind it wait meanwhile.
struct RequestSource {
  async::Receiver<Request> rx;
  channel_pool::Limiter<Request> limiter;
  std::shared_ptr<RateLimiter> rate;

  asio::awaitable<std::optional<RequestReady>> next() {
    std::optional<Request> request = co_await rx.next();
    if (!request) co_return std::nullopt;
    channel_pool::LimiterGuard<Request> guard = co_await limiter.acquire();
    // The permit is already held during this wait. Taking it first means cells are charged only
    // when a send slot is available, not while the request still waits for one.
    co_await rate->until_ready(request_cost(*request));
    co_return RequestReady{std::move(*request), std::move(guard)};
  }
};

// Whether the answer lets the same request be asked again later: it failed, or the peer said it
// has nothing.
bool may_ask_again(const ReceiveResult& response) {
  const auto* message = std::get_if<ResponseMessage>(&response);
  // Anything other than a ResponseMessage counts as a failure.
  if (!message) return true;
  return std::holds_alternative<NoBlock>(*message) || std::holds_alternative<NoHeader>(*message) ||
         std::holds_alternative<TransactionRejected>(*message);
}

}  // namespace

std::size_t RequestHashes::Hasher::operator()(const RequestHash& h) const noexcept {
  std::size_t out;
  // The leading bytes of the request hash serve as the bucket hash; memcpy avoids reading the byte
  // array through a misaligned or wrongly typed pointer.
  std::memcpy(&out, h.data(), sizeof out);
  return out;
}

// Keeps list and index in step under one lock. A repeated hash returns early without moving to the
// back, so age counts from the first insertion. With capacity 2, inserting A, B, A, C evicts A,
// and A would then be accepted again.
bool RequestHashes::insert(const RequestHash& hash) {
  std::lock_guard lock(mutex_);
  if (index_.contains(hash)) return false;
  order_.push_back(hash);
  // List iterators stay valid while other elements come and go, so the index can store them and
  // forget can unlink an entry without a search.
  index_.emplace(hash, std::prev(order_.end()));
  if (order_.size() > capacity_) {
    // The index entry goes first because its key is read from the front element that the next line
    // destroys.
    index_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

void RequestHashes::forget(const RequestHash& hash) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(hash);
  if (it == index_.end()) return;
  // Unlink from the list before erasing the index entry, which holds the iterator used here.
  order_.erase(it->second);
  index_.erase(it);
}

bool RequestHashes::contains(const RequestHash& hash) const {
  std::lock_guard lock(mutex_);
  return index_.contains(hash);
}

std::size_t RequestHashes::size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

bool Sender::send_request(Request request) const {
  // Testing and recording are one locked step, so of two threads sending equal requests only one
  // queues it. The hash must also be taken before the request is moved away.
  if (!hashes_->insert(request.hash())) return false;
  if (!request_tx_.send(std::move(request)).sent()) throw errors::SendRequest();
  return true;
}

void Sender::send_heartbeat(Heartbeat heartbeat) const {
  if (!heartbeat_tx_.send(std::move(heartbeat)).sent()) throw errors::SendHeartbeat();
}

std::pair<Sender, ErrorRx> make(std::shared_ptr<async::Clock> clock, std::size_t max_hashes) {
  auto hashes = std::make_shared<RequestHashes>(max_hashes);
  auto [heartbeat_tx, heartbeat_rx] = async::unbounded_channel<Heartbeat>();
  auto [request_tx, request_rx] = async::unbounded_channel<Request>();
  return {Sender(hashes, std::move(heartbeat_tx), std::move(request_tx)),
          ErrorRx(hashes, std::make_shared<RateLimiter>(std::move(clock)), std::move(heartbeat_rx),
                  std::move(request_rx))};
}

Stream ErrorRx::into_stream(async::Handle runtime, std::shared_ptr<Link> link,
                            async::Sender<PeerResponseItem> peer_responses) && {
  auto [pool, pool_rx] = channel_pool::ChannelPool::make(runtime, std::move(link));
  async::Merge<SourceItem> sources(runtime.executor());
  sources.add(std::move(pool_rx).into_stream(runtime.executor()),
              [](channel_pool::Item item) { return SourceItem(std::move(item)); });
  // Both limiters are taken from the pool here, before it is moved into the Stream below.
  sources.add(HeartbeatSource{std::move(heartbeat_rx_), pool.heartbeat_limiter()},
              [](HeartbeatReady ready) { return SourceItem(std::move(ready)); });
  sources.add(RequestSource{std::move(request_rx_), pool.request_limiter(), rate_limiter_},
              [](RequestReady ready) { return SourceItem(std::move(ready)); });
  return Stream(std::move(pool), std::move(sources), hashes_, std::move(peer_responses));
}

// Handles items in a loop and returns only on an error; the sources and pool stay in the members,
// so a later call carries on with the next item.
asio::awaitable<errors::Error> Stream::next() {
  for (;;) {
    std::optional<SourceItem> item = co_await sources_.next();
    if (!item) platform::fatal("the request queue's pool stream should never end");
    // Errors are kept and returned outside the handlers: a coroutine does not suspend in one.
    std::optional<errors::Error> spawn_failed;
    if (auto* ready = std::get_if<HeartbeatReady>(&*item)) {
      try {
        pool_.send_heartbeat(std::move(ready->heartbeat), std::move(ready->guard));
      } catch (const pool_errors::SpawnHeartbeatTask& e) {
        spawn_failed.emplace(pool_errors::Error(pool_errors::SpawnTask(e)));
      }
    } else if (auto* ready = std::get_if<RequestReady>(&*item)) {
      try {
        pool_.send_request(std::move(ready->request), std::move(ready->guard));
      } catch (const pool_errors::SpawnRequestTask& e) {
        spawn_failed.emplace(pool_errors::Error(pool_errors::SpawnTask(e)));
      }
    } else {
      auto& finished = std::get<channel_pool::Item>(*item);
      if (auto* failed = std::get_if<pool_errors::SendMessage>(&finished))
        co_return errors::Error(pool_errors::Error(*failed));
      auto& answered = std::get<PeerResponseItem>(finished);
      // Forget before passing the answer on: a consumer that reacts by asking again at once would
      // otherwise have its request dropped as a duplicate. The hash is also needed before
      // `answered` is moved.
      if (may_ask_again(answered.response)) hashes_->forget(answered.request.hash());
      if (!peer_responses_.send(std::move(answered)).sent()) co_return errors::Error::push_peer_response();
    }
    if (spawn_failed) co_return std::move(*spawn_failed);
  }
}

}  // namespace halvern::net::peer::request_queue
