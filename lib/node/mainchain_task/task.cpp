// The task's loop: subscribing, the start-up sync, and serving events and requests.

#include "lib/node/mainchain_task/task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "lib/util/db/txn.hpp"
#include "lib/util/error_chain.hpp"
#include "platform/async/task.hpp"
#include "platform/error/nest.hpp"
#include "platform/log/log.hpp"

namespace halvern::node::mainchain_task {

namespace asio = boost::asio;
using error::mainchain_task::Error;
using error::mainchain_task::EventQueueClosed;
using error::mainchain_task::HandleBlockEvent;
using error::mainchain_task::RequestAncestorInfos;
using error::mainchain_task::SyncSideTipsToTip;

namespace {

constexpr const char* kTaskTarget = "halvern::node::mainchain_task";

// The results of racing two operations: each one's exception and value; `first` says which
// completed first (0 or 1).
template <class A, class B>
struct Raced {
  std::size_t first;
  std::exception_ptr a_error;
  A a;
  std::exception_ptr b_error;
  B b;
};

// Runs both until one completes, then cancels the other. A cancelled receive that had already
// taken its value still reports it, so nothing is lost.
template <class A, class B>
asio::awaitable<Raced<A, B>> race(asio::awaitable<A> a, asio::awaitable<B> b) {
  auto executor = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(a), asio::deferred),
                                                       asio::co_spawn(executor, std::move(b), asio::deferred));
  auto op = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto [order, a_error, a_value, b_error, b_value] = co_await std::move(op);
  co_return Raced<A, B>{order[0], a_error, std::move(a_value), b_error, std::move(b_value)};
}

asio::awaitable<proto::BlockHeaderInfo> chain_tip(proto::ValidatorClient validator, Timing timing) {
  auto call = validator.get_chain_tip();
  co_return co_await platform::async::timeout(*timing.clock, timing.enforcer_call_timeout, std::move(call));
}

// Whether `error` ends the task rather than one run: its own cancellation, or a broken
// invariant of ours that a blocking job reported as a panic.
bool ends_task(const std::exception_ptr& error) {
  if (platform::async::is_aborted(error)) return true;
  try {
    std::rethrow_exception(error);
  } catch (const platform::async::JoinError& e) {
    return !e.is_cancelled();
  } catch (...) {
  }
  return false;
}

// Whether `error` comes of the event queue's receiver being gone: the net task that takes the
// events has ended, as it does when the node stops, so no run is left to serve. A blocking job in
// flight at that moment (the start-up sync) finishes and reports it; it is no error.
bool event_queue_closed(const std::exception_ptr& error) {
  constexpr int kMaxDepth = 16;  // the task nests a cause a few levels deep at most
  std::exception_ptr current = error;
  for (int depth = 0; current && depth < kMaxDepth; ++depth) {
    try {
      std::rethrow_exception(current);
    } catch (const EventQueueClosed&) {
      return true;
    } catch (const std::nested_exception& nested) {
      current = nested.nested_ptr();
    } catch (...) {
      return false;
    }
  }
  return false;
}

// A failure of one side of a race that is not that side's cancellation by the race.
void rethrow_unless_aborted(const std::exception_ptr& error) {
  if (error && !platform::async::is_aborted(error)) std::rethrow_exception(error);
}

}  // namespace

MainchainTask::MainchainTask(platform::async::Handle rt, proto::ValidatorClient validator, platform::lmdb::Env env,
                             archive::Archive archive, SyncProgress progress,
                             platform::async::Receiver<QueuedRequest> requests, platform::async::Sender<Event> events,
                             Timing timing)
    : rt_(std::move(rt)),
      validator_(std::move(validator)),
      env_(std::move(env)),
      archive_(std::move(archive)),
      progress_(std::move(progress)),
      requests_(std::move(requests)),
      events_(std::move(events)),
      timing_(std::move(timing)) {}

AncestryContext MainchainTask::ancestry_context() {
  return AncestryContext{rt_, env_, archive_, validator_, progress_, timing_};
}

asio::awaitable<void> MainchainTask::run(std::shared_ptr<MainchainTask> task) {
  for (;;) {
    std::exception_ptr failed;
    try {
      co_await task->run_once();
    } catch (const std::exception&) {
      // A boundary: one run's failure, whatever it is, is logged and the task starts over.
      failed = std::current_exception();
    }
    // Nothing the enforcer sends ends the task: only its cancellation or a broken invariant does.
    if (failed && ends_task(failed)) std::rethrow_exception(failed);
    if (failed && event_queue_closed(failed)) {
      platform::log::debug(kTaskTarget, "Mainchain task: the event queue's receiver is gone; stopping");
      co_return;
    }
    if (failed) {
      platform::log::error(kTaskTarget, fmt::format("Mainchain task error: {:#}", util::ErrorChain(failed)));
    } else {
      platform::log::warn(kTaskTarget, "Mainchain task: the event stream closed");
    }
    task->progress_.set_idle();
    co_await task->timing_.clock->sleep(task->timing_.restart_pause);
    platform::log::info(kTaskTarget, "Mainchain task: connecting to the mainchain node");
  }
}

asio::awaitable<std::pair<MainBlockHash, proto::EventStream>> MainchainTask::subscribe_block_events() {
  for (;;) {
    platform::log::debug(kTaskTarget, "attempting to subscribe to block events");
    proto::BlockHeaderInfo tip = co_await chain_tip(validator_, timing_);
    auto subscribe = validator_.subscribe_events();
    proto::EventStream stream =
        co_await platform::async::timeout(*timing_.clock, timing_.enforcer_call_timeout, std::move(subscribe));
    auto raced = co_await race(stream.next(), chain_tip(validator_, timing_));
    // Anything from the stream (an event, an error, its end) means the tip may have moved.
    if (!raced.a_error) continue;
    rethrow_unless_aborted(raced.a_error);
    if (raced.b_error) std::rethrow_exception(raced.b_error);
    if (raced.b.block_hash != tip.block_hash) continue;
    co_return std::pair(tip.block_hash, std::move(stream));
  }
}

asio::awaitable<std::optional<proto::EventItem>> MainchainTask::next_event(proto::EventStream& stream) {
  for (;;) {
    try {
      co_return co_await platform::async::timeout(*timing_.clock, timing_.event_wait_timeout, stream.next());
    } catch (const platform::async::TimedOut&) {
      // Quiet for a whole wait: make sure the enforcer is still there.
    }
    try {
      (void)co_await chain_tip(validator_, timing_);
    } catch (...) {
      platform::rethrow_converted<platform::Error>(Error::mainchain);
    }
    platform::log::debug(kTaskTarget, "no event from the enforcer for a while; it still answers");
  }
}

asio::awaitable<void> MainchainTask::handle_request(Request request,
                                                    std::optional<platform::async::OneshotSender<Response>> reply) {
  const MainBlockHash block_hash = std::get<AncestorInfosRequest>(request).block_hash;
  AncestorInfosResult result;
  try {
    result = co_await request_ancestor_infos(ancestry_context(), block_hash);
  } catch (const RequestAncestorInfos&) {
    result = error::mainchain_task::Response(std::current_exception());
  }
  progress_.set_idle();
  Response response(AncestorInfosResponse{block_hash, std::move(result)});
  if (reply) {
    if (!std::move(*reply).send(std::move(response)).sent()) {
      platform::log::debug(kTaskTarget, "Mainchain task: the requester stopped waiting",
                           {{"main_block_hash", block_hash.to_string()}});
    }
    co_return;
  }
  if (!events_.send(Event(std::move(response))).sent())
    platform::throw_nested_over(Error::send_event(), EventQueueClosed());
}

asio::awaitable<void> MainchainTask::run_once() {
  std::optional<std::pair<MainBlockHash, proto::EventStream>> subscribed;
  try {
    subscribed.emplace(co_await subscribe_block_events());
  } catch (...) {
    platform::rethrow_converted<platform::Error>(Error::mainchain);
  }
  const MainBlockHash tip = subscribed->first;
  proto::EventStream& stream = subscribed->second;

  bool known = false;
  try {
    known = co_await request_ancestor_infos(ancestry_context(), tip);
  } catch (...) {
    platform::rethrow_converted<RequestAncestorInfos>([&] { return Error::request_ancestor_infos(tip); });
  }
  if (!known) throw Error::ancestor_info_unavailable(tip);

  auto sync = [env = env_, archive = archive_, progress = progress_, events = events_, tip]() mutable {
    platform::lmdb::WriteTxn txn = util::db::begin_write(env, [] { return Error::db_env(); });
    platform::log::debug(kTaskTarget, "Syncing mainchain state to tip", {{"tip", tip.to_string()}});
    platform::converted<SyncSideTipsToTip>(
        [&] { sync_side_tips_to_tip(std::move(txn), archive, progress, tip, events); },
        [&] { return Error::sync_side_tips_to_tip(tip); });
  };
  auto synced = rt_.run_blocking(std::move(sync));
  co_await std::move(synced);
  progress_.set_idle();

  // The mailbox: the event stream and the request queue, each pull trying the other source first
  // when both have something. An item the losing side had already taken waits in `pending`; a
  // taken request outlives a run that fails before serving it, so the next run answers it.
  std::optional<proto::EventItem> pending_event;
  std::optional<QueuedRequest>& pending_request = pending_request_;
  bool requests_open = true;
  for (;;) {
    requests_first_ = !requests_first_;
    const bool prefer_requests = requests_first_;
    if (!pending_event && !pending_request) {
      if (requests_open) {
        auto raced = co_await race(next_event(stream), requests_.next());
        // Keep a request taken in this pull before anything ends the run.
        if (!raced.b_error) {
          if (raced.b) {
            pending_request = std::move(raced.b);
          } else {
            requests_open = false;  // every handle is gone
          }
        }
        rethrow_unless_aborted(raced.a_error);
        rethrow_unless_aborted(raced.b_error);
        if (raced.a_error && raced.b_error) std::rethrow_exception(raced.a_error);
        if (!raced.a_error) {
          if (!raced.a) {
            // The event stream ended; a request taken in the same pull is still answered.
            if (pending_request) {
              QueuedRequest queued = std::move(*pending_request);
              pending_request.reset();
              co_await handle_request(std::move(queued.first), std::move(queued.second));
            }
            co_return;
          }
          pending_event = std::move(raced.a);
        }
      } else {
        std::optional<proto::EventItem> item = co_await next_event(stream);
        if (!item) co_return;
        pending_event = std::move(item);
      }
      if (!pending_event && !pending_request) continue;
    }
    if (pending_request && (prefer_requests || !pending_event)) {
      QueuedRequest queued = std::move(*pending_request);
      pending_request.reset();
      co_await handle_request(std::move(queued.first), std::move(queued.second));
      continue;
    }
    proto::EventItem item = std::move(*pending_event);
    pending_event.reset();
    if (types::proto::Error* failure = std::get_if<types::proto::Error>(&item))
      platform::throw_nested_over(Error::mainchain(), *failure);
    try {
      co_await handle_block_event(rt_, env_, archive_, events_, std::get<proto::Event>(std::move(item)));
    } catch (...) {
      platform::rethrow_converted<HandleBlockEvent>(Error::handle_block_event);
    }
  }
}

}  // namespace halvern::node::mainchain_task
