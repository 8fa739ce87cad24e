// The mailbox of one peer connection: the single stream from which the connection task takes
// all of its inputs, one at a time.
//
// It gathers the peer's requests, the answers to our own requests, the net task's messages, the
// results of the connection's answer-building and answer-sending tasks, the failures of its
// blocking tasks and request queue, and its own one-second tick. The tick comes first, failures
// of blocking tasks second, and the other six sources share the rest in turn (a fair merge that
// reads each source one item ahead at most, so a peer's next request is not read before the
// task has taken the last one).
//
// The inbound reader holds a slot for every GetHeaders and GetBlock answer in progress, at most
// kMaxAnswerJobs of each kind per connection; with both slots of a kind taken it waits before
// it reads further, so a peer cannot make us build answers faster than we send them.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "lib/net/peer/blocking_tasks.hpp"
#include "lib/net/peer/connection.hpp"
#include "lib/net/peer/error/forward_response.hpp"
#include "lib/net/peer/error/mailbox.hpp"
#include "lib/net/peer/inbound_requests.hpp"
#include "lib/net/peer/info.hpp"
#include "lib/net/peer/request_queue.hpp"
#include "platform/async/join_set.hpp"
#include "platform/async/fair_merge.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/sync.hpp"
#include "platform/async/time.hpp"

namespace halvern::net::peer {

// An answer ready to be sent: its encoded bytes (without the magic), the stream of the request
// it answers, and the answer slot it holds until the peer has acknowledged it.
struct ForwardResponseItem {
  Bytes serialized_response;
  platform::quic::SendStream response_tx;
  std::optional<platform::async::SemaphorePermit> slot;
};

}  // namespace halvern::net::peer

namespace halvern::net::peer::mailbox {

// The connection's own tick: one heartbeat to the peer per tick.
inline constexpr platform::async::Duration kHeartbeatPeriod = std::chrono::seconds(1);
// GetHeaders answers (and, apart, GetBlock answers) being built or sent at once per connection.
inline constexpr std::size_t kMaxAnswerJobs = 2;

// The one-second tick.
struct Heartbeat {};

// A request the peer sent, the stream on which to answer it, and the answer slot it holds
// (GetHeaders and GetBlock only).
struct PeerRequest {
  RequestMessage message;
  platform::quic::SendStream response_tx;
  std::optional<platform::async::SemaphorePermit> slot;
};

using MailboxItem = std::variant<error::mailbox::Error, ForwardResponseItem, InternalMessage, Heartbeat,
                                 PeerRequest, PeerResponseItem>;

// Timing of a mailbox; tests drive `clock` by hand.
struct Timing {
  std::shared_ptr<platform::async::Clock> clock = platform::async::steady_clock();
  platform::async::Duration inbound_wait = kInboundWait;
  platform::async::Duration heartbeat_period = kHeartbeatPeriod;
};

// The sending half, held by the connection task (and in part by its jobs).
struct Sender {
  // Tasks that write an answer; they end with nothing or throw error::connection::SendResponse.
  platform::async::join_set::Spawner<void> send_response_spawner;
  // Jobs that build an answer; they end with it or throw error::forward_response::TaskError.
  platform::async::join_set::Spawner<ForwardResponseItem> forward_response_spawner;
  request_queue::Sender request_queue;
  platform::async::Sender<InternalMessage> internal_message_tx;
  platform::async::Sender<BlockingTask> blocking_task_tx;
};

class ReceiverStream;

// The receiving half, consumed when the connection task starts its loop.
class Receiver {
 public:
  // Builds the stream over `connection`; `received_msg_successfully` is set (never cleared)
  // whenever a request or a successful answer arrives.
  ReceiverStream into_stream(Connection connection,
                             std::shared_ptr<std::atomic<bool>> received_msg_successfully) &&;

 private:
  friend std::pair<Sender, Receiver> make(platform::async::Handle runtime, Timing timing);
  Receiver(platform::async::Handle runtime, Timing timing, platform::async::join_set::Receiver<void> send_response_tasks,
           platform::async::join_set::Receiver<ForwardResponseItem> forward_response_tasks, request_queue::ErrorRx request_queue,
           platform::async::Receiver<InternalMessage> internal_message_rx,
           platform::async::Receiver<BlockingTask> blocking_task_rx)
      : runtime_(std::move(runtime)),
        timing_(std::move(timing)),
        send_response_tasks_(std::move(send_response_tasks)),
        forward_response_tasks_(std::move(forward_response_tasks)),
        request_queue_(std::move(request_queue)),
        internal_message_rx_(std::move(internal_message_rx)),
        blocking_task_rx_(std::move(blocking_task_rx)) {}

  platform::async::Handle runtime_;
  Timing timing_;
  platform::async::join_set::Receiver<void> send_response_tasks_;
  platform::async::join_set::Receiver<ForwardResponseItem> forward_response_tasks_;
  request_queue::ErrorRx request_queue_;
  platform::async::Receiver<InternalMessage> internal_message_rx_;
  platform::async::Receiver<BlockingTask> blocking_task_rx_;
};

// The mailbox stream. Dropping it aborts the connection's send tasks and drops every queue;
// later sends into the mailbox fail.
class ReceiverStream {
 public:
  // The next item: a due tick first, then a blocking task's failure, then the others in turn.
  // Does not end while the stream exists (the task sets never end). Polled by one task only.
  boost::asio::awaitable<std::optional<MailboxItem>> next() { return merge_.next(); }
  // Items ready to be taken now, so that a test can see an item arrive before taking any.
  std::size_t waiting() const { return merge_.waiting(); }

 private:
  friend class Receiver;
  explicit ReceiverStream(platform::async::FairMerge<MailboxItem> merge) : merge_(std::move(merge)) {}
  platform::async::FairMerge<MailboxItem> merge_;
};

// A new mailbox: its tasks run on `runtime`; its request queue's rate limiter, the inbound
// rate limiter, the inbound time-out and the tick all run on `timing.clock`.
std::pair<Sender, Receiver> make(platform::async::Handle runtime, Timing timing);
// As above, on the machine's clock and the standard time-outs.
std::pair<Sender, Receiver> make(platform::async::Handle runtime);

}  // namespace halvern::net::peer::mailbox
