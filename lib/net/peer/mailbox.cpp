/*
 * Joins eight sources of one connection into a single stream of items. `make` creates the task
 * sets, the request queue and the channels, and splits them into a Sender and a Receiver;
 * `into_stream` later uses up the Receiver and adds each source to a FairMerge at one of three
 * levels. Small adapters turn what a source yields into a MailboxItem, and exceptions of finished
 * tasks into error items, so that the connection task meets failures as ordinary input.
 */
#include "lib/net/peer/mailbox.hpp"

#include "lib/net/peer/inbound_requests.hpp"
#include "platform/log/log.hpp"

namespace halvern::net::peer::mailbox {

namespace async = platform::async;
namespace asio = boost::asio;
using error::mailbox::Error;

namespace {

constexpr std::string_view kMailboxTarget = "halvern::net::peer";

// Merge levels: the tick, then blocking-task failures, then everything else.
constexpr std::size_t kTickLevel = 0;
constexpr std::size_t kBlockingLevel = 1;
constexpr std::size_t kOtherLevel = 2;

MailboxItem error_item(Error e) { return MailboxItem(std::in_place_type<Error>, std::move(e)); }

// A finished answer-building job: its answer, or why it failed.
MailboxItem forward_response_item(async::Outcome<ForwardResponseItem> outcome) {
  if (outcome.has_value()) return MailboxItem(std::move(outcome).value());
  try {
    // The failure is held as an exception pointer, so rethrowing it is how its type is found. A
    // TaskError keeps its details; anything else a job threw is wrapped as a join error.
    std::rethrow_exception(outcome.error());
  } catch (const error::forward_response::TaskError& e) {
    return error_item(Error(error::forward_response::Error(e)));
  } catch (...) {
    return error_item(Error(error::forward_response::Error::join(std::current_exception())));
  }
}

// The answer-sending tasks: only their failures are items.
struct SendResponseFailures {
  platform::async::join_set::Receiver<void> tasks;
  asio::awaitable<MailboxItem> next() {
    // A success is dropped and the wait goes on, as there is no item to stand for it. One call may
    // therefore consume many finished tasks before it yields a failure.
    for (;;) {
      async::Outcome<void> outcome = co_await tasks.next();
      if (outcome.has_value()) continue;
      try {
        std::rethrow_exception(outcome.error());
      } catch (const error::connection::SendResponse& e) {
        co_return error_item(Error(e));
      } catch (...) {
        co_return error_item(Error::join_send_response(std::current_exception()));
      }
    }
  }
};

// A permit of `slots`, the answer slots of requests of `kind`; a request that has to wait for one
// says so, which is how a wait for a slot is seen from outside.
asio::awaitable<async::SemaphorePermit> answer_slot(async::Semaphore& slots, std::string_view kind) {
  // Tries without waiting first, so that the log line appears only when no slot was free. A slot
  // freed between the two calls does no harm: `acquire` then takes it.
  if (std::optional<async::SemaphorePermit> free = slots.try_acquire()) co_return std::move(*free);
  platform::log::debug(kMailboxTarget, "every answer slot is in use; waiting for one", {{"request", std::string(kind)}});
  co_return co_await slots.acquire();
}

// The peer's requests; GetHeaders and GetBlock wait for an answer slot of their kind.
struct Inbound {
  InboundRequests requests;
  std::shared_ptr<async::Semaphore> header_slots;
  std::shared_ptr<async::Semaphore> block_slots;

  asio::awaitable<std::optional<MailboxItem>> next() {
    std::optional<InboundItem> item = co_await requests.next();
    if (!item) co_return std::nullopt;
    if (auto* e = std::get_if<Error>(&*item)) co_return error_item(std::move(*e));
    InboundRequest& request = std::get<InboundRequest>(*item);
    // Stays empty for a heartbeat or a pushed transaction. These need no slot, yet can still be
    // held up, since requests pass through here one at a time.
    std::optional<async::SemaphorePermit> slot;
    if (std::holds_alternative<GetHeadersRequest>(request.message)) {
      // The request has already been read when it waits here. With kMaxAnswerJobs at 2, a third
      // GetHeaders stays in this coroutine until one of the first two permits is released, and
      // later requests of either kind stay behind it.
      slot.emplace(co_await answer_slot(*header_slots, "headers"));
    } else if (std::holds_alternative<GetBlockRequest>(request.message)) {
      slot.emplace(co_await answer_slot(*block_slots, "block"));
    }
    // The permit travels with the request, so the slot stays taken until whoever holds the item
    // lets go of it.
    co_return MailboxItem(PeerRequest{std::move(request.message), std::move(request.send), std::move(slot)});
  }
};

struct BlockingFailures {
  BlockingTasks tasks;
  asio::awaitable<std::optional<MailboxItem>> next() {
    std::optional<error::blocking_task::Error> e = co_await tasks.next();
    if (!e) co_return std::nullopt;
    co_return error_item(Error(*e));
  }
};

struct RequestQueueFailures {
  request_queue::Stream stream;
  asio::awaitable<MailboxItem> next() {
    error::request_queue::Error e = co_await stream.next();
    co_return error_item(Error(e));
  }
};

}  // namespace

std::pair<Sender, Receiver> make(async::Handle runtime, Timing timing) {
  auto [send_response_spawner, send_response_tasks] = platform::async::join_set::make<void>(runtime);
  auto [forward_response_spawner, forward_response_tasks] = platform::async::join_set::make<ForwardResponseItem>(runtime);
  auto [request_tx, request_rx] = request_queue::make(timing.clock);
  auto [internal_tx, internal_rx] = async::unbounded_channel<InternalMessage>();
  auto [blocking_tx, blocking_rx] = async::unbounded_channel<BlockingTask>();
  Sender sender{std::move(send_response_spawner), std::move(forward_response_spawner), std::move(request_tx),
                std::move(internal_tx), std::move(blocking_tx)};
  // `runtime` and `timing` are moved only now, after the task sets and the request queue have
  // taken their handle and clock from them.
  Receiver receiver(std::move(runtime), std::move(timing), std::move(send_response_tasks),
                    std::move(forward_response_tasks), std::move(request_rx), std::move(internal_rx),
                    std::move(blocking_rx));
  return {std::move(sender), std::move(receiver)};
}

std::pair<Sender, Receiver> make(async::Handle runtime) { return make(std::move(runtime), Timing{}); }

ReceiverStream Receiver::into_stream(Connection connection,
                                     std::shared_ptr<std::atomic<bool>> received_msg_successfully) && {
  // The sending end goes to the request queue alone; answers to our requests return through the
  // receiving end merged below.
  auto [peer_response_tx, peer_response_rx] = async::unbounded_channel<PeerResponseItem>();
  request_queue::Stream queue = std::move(request_queue_).into_stream(
      runtime_, std::make_shared<Connection>(connection), std::move(peer_response_tx));

  async::FairMerge<MailboxItem> merge(runtime_.executor(), 3);
  // The first tick is due at once; the next needs the clock to advance by a whole heartbeat
  // period.
  merge.add(kTickLevel, async::Interval(timing_.clock, timing_.heartbeat_period),
            [](async::TimePoint) { return MailboxItem(Heartbeat{}); });
  merge.add(kBlockingLevel, BlockingFailures{BlockingTasks(runtime_, std::move(blocking_task_rx_))},
            [](MailboxItem item) { return item; });

  merge.add(kOtherLevel, std::move(internal_message_rx_),
            [](InternalMessage m) { return MailboxItem(std::in_place_type<InternalMessage>, std::move(m)); });
  merge.add(kOtherLevel, std::move(forward_response_tasks_), forward_response_item);
  merge.add(kOtherLevel, SendResponseFailures{std::move(send_response_tasks_)}, [](MailboxItem item) { return item; });
  merge.add(kOtherLevel,
            Inbound{InboundRequests(connection, std::make_shared<RateLimiter>(timing_.clock),
                                    received_msg_successfully, timing_.clock, timing_.inbound_wait),
                    std::make_shared<async::Semaphore>(kMaxAnswerJobs),
                    std::make_shared<async::Semaphore>(kMaxAnswerJobs)},
            [](MailboxItem item) { return item; });
  // A failed answer still becomes an item but leaves the flag as it was. The inbound reader shares
  // the same flag.
  merge.add(kOtherLevel, std::move(peer_response_rx), [flag = received_msg_successfully](PeerResponseItem item) {
    if (std::holds_alternative<ResponseMessage>(item.response)) flag->store(true, std::memory_order_seq_cst);
    return MailboxItem(std::move(item));
  });
  merge.add(kOtherLevel, RequestQueueFailures{std::move(queue)}, [](MailboxItem item) { return item; });
  return ReceiverStream(std::move(merge));
}

}  // namespace halvern::net::peer::mailbox
