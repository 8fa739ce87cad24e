// The net task's mailbox, its loop and its handle.

#include "lib/node/net_task/net_task.hpp"

#include <fmt/format.h>

#include "lib/node/net_task/loop.hpp"
#include "lib/node/net_task/response.hpp"
#include "lib/node/net_task/steps.hpp"
#include "lib/util/error_chain.hpp"
#include "platform/async/merge.hpp"
#include "platform/log/log.hpp"
#include "platform/record/debug.hpp"

namespace halvern::node::net_task {

using platform::record::debug_string;

namespace asio = boost::asio;
namespace log = platform::log;
using error::net_task::Error;
using steps::K;
using steps::kTarget;

namespace {

// Accepted connections, one after the other; a failure of one connection is logged and the
// next is awaited; the fatal failure is the last item.
struct AcceptSource {
  net::Net net;
  // Set once a fatal failure has been handed out, so that item goes into the mailbox first and the
  // following call ends the source.
  bool done = false;

  // Yields one item per accepted connection. Failures that are not fatal stay inside the loop:
  // they are logged and the wait starts again, so the mailbox sees only connections and the one
  // fatal error.
  asio::awaitable<std::optional<mailbox::AcceptConnection>> next() {
    while (!done) {
      std::exception_ptr failed;
      bool fatal = false;
      try {
        auto accepting = net.accept_incoming();
        std::optional<SocketAddr> addr = co_await std::move(accepting);
        // `addr` may be empty here; the item is still delivered and the loop passes over it
        // without logging.
        co_return mailbox::AcceptConnection{addr, nullptr};
      } catch (const net::error::AcceptConnection& e) {
        failed = std::current_exception();
        fatal = e.is_fatal();
      }
      if (fatal) {
        done = true;
        co_return mailbox::AcceptConnection{std::nullopt, failed};
      }
      log::error("halvern::net", fmt::format("Failed to accept connection: {:#}", util::ErrorChain(failed)));
    }
    // Reached only when `done` was already set on entry.
    co_return std::nullopt;
  }
};

// The peer-information queue, then one closing item.
struct PeerInfoSource {
  platform::async::Receiver<net::PeerInfo> rx;
  bool ended = false;

  // The end of the queue is reported once as an item with no `info`, which makes the loop throw
  // `PeerInfoRxClosed`. Ending silently instead would leave the task running without any word from
  // its connections.
  asio::awaitable<std::optional<mailbox::PeerInfo>> next() {
    if (ended) co_return std::nullopt;
    std::optional<net::PeerInfo> info = co_await rx.next();
    if (!info) ended = true;
    co_return mailbox::PeerInfo{std::move(info)};
  }
};

// The reconnect timers: each yields its address when its delay has run out.
struct TimerSource {
  platform::async::join_set::Receiver<ResolvedAddress> rx;

  // Returns a plain item, not an optional, so this source has no end of its own to report.
  asio::awaitable<mailbox::ReconnectPeer> next() {
    auto outcome = co_await rx.next();
    if (outcome.has_value()) co_return mailbox::ReconnectPeer{std::move(outcome).value()};
    log::error(kTarget, fmt::format("reconnect timer failed: {:#}", util::ErrorChain(outcome.error())));
    // The address is lost with the failed timer, so the item carries none and the loop dials
    // nobody for it.
    co_return mailbox::ReconnectPeer{std::nullopt};
  }
};

// The redial loop as a stream of at most one item: its database error.
struct RedialSource {
  net::Net net;
  Duration shortest, longest;
  bool done = false;

  asio::awaitable<std::optional<mailbox::RedialKnownPeers>> next() {
    if (done) co_return std::nullopt;
    // Set before the wait, so the redial loop is started at most once, whichever way it ends.
    done = true;
    try {
      auto redialling = net.redial_known_peers(shortest, longest);
      co_await std::move(redialling);
    } catch (const net::error::Error&) {
      // Only the network's own errors become an item; another exception leaves through `next()`. A
      // redial loop that returns normally produces no item at all.
      co_return mailbox::RedialKnownPeers{std::current_exception()};
    }
    co_return std::nullopt;
  }
};

asio::awaitable<void> run_and_log(std::shared_ptr<NetTask> task) {
  std::exception_ptr failed;
  try {
    co_await NetTask::run(std::move(task));
  } catch (const std::exception&) {
    // Last resort: whatever ended the net task is logged here, as nothing above it reports it.
    failed = std::current_exception();
  }
  // An abort is the ordinary end, caused by dropping the handle, and is not logged as an error.
  if (failed && !platform::async::is_aborted(failed))
    log::error(kTarget, fmt::format("Net task error: {:#}", util::ErrorChain(failed)));
}

}  // namespace

// Text for the trace log. Callers check that the trace level is enabled first, since building it
// formats the item's whole content.
std::string debug(const MailboxItem& item) {
  struct {
    std::string operator()(const mailbox::AcceptConnection& a) const {
      if (a.fatal) return fmt::format("AcceptConnection(Err({}))", util::ErrorChain(a.fatal).to_string());
      return fmt::format("AcceptConnection(Ok({}))", debug_string(a.addr));
    }
    std::string operator()(const ForwardItem& f) const {
      return fmt::format("ForwardMainchainTaskRequest(({}, {}, {}))", f.request.debug_string(), f.peer.to_string(),
                         f.peer_state_id.debug_string());
    }
    std::string operator()(const mainchain_task::Event& e) const {
      return fmt::format("MainchainTaskEvent({})", e.debug_string());
    }
    std::string operator()(const NewTipItem& n) const {
      // A reply channel has no printable value, so only its presence is shown: a local submission
      // prints `Some(..)`, a peer's tip `None`.
      return fmt::format("NewTipReady(({}, {}, {}))", debug_string(n.tip), debug_string(n.source), n.reply ? "Some(..)" : "None");
    }
    std::string operator()(const mailbox::PeerInfo& p) const {
      if (!p.info) return "PeerInfo(None)";
      return fmt::format("PeerInfo(Some(({}, {})))", p.info->first.to_string(),
                         p.info->second ? fmt::format("Some({})", debug_string(*p.info->second)) : "None");
    }
    std::string operator()(const mailbox::ReconnectPeer& r) const {
      return fmt::format("ReconnectPeer({})",
                         r.addr ? halvern_types::net::peer::debug(*r.addr) : std::string("None"));
    }
    std::string operator()(const mailbox::RedialKnownPeers& r) const {
      return fmt::format("RedialKnownPeers({})", util::ErrorChain(r.error).to_string());
    }
  } visitor;
  return std::visit(visitor, item);
}

// Makes the two queues the task feeds itself and delegates, because each channel arrives as a
// sender and receiver pair that has to be split over two members.
NetTask::NetTask(platform::async::Handle rt, NetTaskContext ctx, platform::async::Receiver<mainchain_task::Event> events,
                 platform::async::Receiver<net::PeerInfo> peer_info, Timing timing)
    : NetTask(std::move(rt), std::move(ctx), std::move(events), std::move(peer_info), std::move(timing),
              platform::async::unbounded_channel<ForwardItem>(), platform::async::unbounded_channel<NewTipItem>()) {}

NetTask::NetTask(platform::async::Handle rt, NetTaskContext ctx, platform::async::Receiver<mainchain_task::Event> events,
                 platform::async::Receiver<net::PeerInfo> peer_info, Timing timing, Channel<ForwardItem> forward,
                 Channel<NewTipItem> new_tips)
    : rt_(std::move(rt)),
      ctx_(std::move(ctx)),
      forward_tx_(std::move(forward.first)),
      forward_rx_(std::move(forward.second)),
      events_rx_(std::move(events)),
      new_tip_tx_(std::move(new_tips.first)),
      new_tip_rx_(std::move(new_tips.second)),
      peer_info_rx_(std::move(peer_info)),
      timing_(std::move(timing)) {}

// Moves the receivers out of `task`, so a `NetTask` can be run only once. The by-value pointer
// keeps the task alive for `ctx` and for the reference held by `loop`. Anything thrown while
// handling an item ends the run.
asio::awaitable<void> NetTask::run(std::shared_ptr<NetTask> task) {
  log::debug(kTarget, "starting net task");
  // The two halves part here: the loop starts timers through `timers`, and `timer_rx` brings their
  // addresses back as mailbox items.
  auto [timers, timer_rx] = platform::async::join_set::make<ResolvedAddress>(task->rt_);
  const NetTaskContext& ctx = task->ctx_;
  platform::async::Merge<MailboxItem> mailbox(task->rt_.executor());
  mailbox.add(AcceptSource{ctx.net});
  mailbox.add(std::move(*task->forward_rx_));
  mailbox.add(std::move(*task->events_rx_));
  mailbox.add(std::move(*task->new_tip_rx_));
  mailbox.add(PeerInfoSource{std::move(*task->peer_info_rx_)});
  mailbox.add(TimerSource{std::move(timer_rx)});
  mailbox.add(RedialSource{ctx.net, task->timing_.redial_shortest, task->timing_.redial_longest});
  Loop loop(*task, std::move(timers));
  for (;;) {
    std::optional<MailboxItem> item = co_await mailbox.next();
    if (!item) co_return;
    if (log::enabled(log::Level::Trace, kTarget))
      log::trace(kTarget, "received new mailbox item", {{"mailbox_item", debug(*item)}});
    // Awaited before the next item is taken, so items are handled strictly one at a time. The
    // loop's waiters and reconnect counters rely on this and carry no lock; work moved to a
    // blocking job must not touch them.
    co_await loop.handle(std::move(*item));
  }
}

// Failures that concern one item are caught as `Error` and logged, and the loop goes on. What ends
// the task is the closing of the peer-information queue, a redial failure, a failed send to the
// task's own queues, or an exception of another type.
asio::awaitable<void> NetTask::Loop::handle(MailboxItem item) {
  const NetTaskContext& ctx = task.ctx_;
  if (auto* accepted = std::get_if<mailbox::AcceptConnection>(&item)) {
    // Only logged: the task keeps serving its present peers and its other sources although no
    // further connection will be accepted.
    if (accepted->fatal) {
      log::error(kTarget, fmt::format("failed to accept connection: {:#}", util::ErrorChain(accepted->fatal)));
    } else if (accepted->addr) {
      log::trace(kTarget, "accepted new incoming connection", {{"addr", accepted->addr->to_string()}});
    }
  } else if (auto* forward = std::get_if<ForwardItem>(&item)) {
    forward_request(std::move(*forward));
  } else if (auto* event = std::get_if<mainchain_task::Event>(&item)) {
    // Responses are matched to waiting peers right here on the loop. Any other event just triggers
    // a fresh look at the stores, without its content being passed on.
    if (auto* response = std::get_if<mainchain_task::Response>(event)) {
      handle_mainchain_task_response(std::move(*response));
      co_return;
    }
    std::exception_ptr failed;
    try {
      // The job owns its `stores` instead of referring to `ctx`, since a blocking job can still be
      // running after the loop was aborted.
      auto job = [stores = ctx.stores()] { handle_mainchain_block_event(stores); };
      auto done = task.rt_.run_blocking(std::move(job));
      co_await std::move(done);
    } catch (const Error&) {
      failed = std::current_exception();
    }
    if (failed)
      log::error(kTarget, fmt::format("failed to handle mainchain block event: {:#}", util::ErrorChain(failed)));
  } else if (auto* new_tip = std::get_if<NewTipItem>(&item)) {
    co_await handle_new_tip(std::move(*new_tip));
  } else if (auto* peer_info = std::get_if<mailbox::PeerInfo>(&item)) {
    if (!peer_info->info) throw Error(K::PeerInfoRxClosed);
    // These names refer into `item`, which lives in this coroutine's frame, so `addr` stays valid
    // while `handle_info` is awaited.
    auto& [addr, info] = *peer_info->info;
    // No report means the connection has closed. The peer is taken off the active list, and no
    // reconnect is planned from here.
    if (!info) {
      log::warn(kTarget, "Connection to peer closed", {{"addr", addr.to_string()}});
      ctx.net.remove_active_peer(addr);
      co_return;
    }
    if (log::enabled(log::Level::Trace, kTarget))
      log::trace(kTarget, "mailbox item: received PeerInfo",
                 {{"addr", addr.to_string()}, {"peer_info", debug_string(*info)}});
    co_await handle_info(addr, std::move(*info));
  } else if (auto* reconnect_peer = std::get_if<mailbox::ReconnectPeer>(&item)) {
    if (reconnect_peer->addr) co_await reconnect(*reconnect_peer->addr);
  } else if (auto* redial = std::get_if<mailbox::RedialKnownPeers>(&item)) {
    // This item exists only when redialling failed, so it always throws, with the database error
    // nested under a `Net` error.
    platform::throw_nested_over(Error(K::Net), redial->error);
  }
}

asio::awaitable<void> NetTask::Loop::handle_info(const SocketAddr& addr, net::peer::Info info) {
  namespace info_ns = net::peer::info;
  if (auto* failure = std::get_if<info_ns::Error>(&info)) {
    co_await handle_peer_error(addr, *failure);
  } else if (auto* need = std::get_if<info_ns::NeedMainchainAncestors>(&info)) {
    // Queued to the task's own mailbox instead of being handled at once. `peer_state_id` travels
    // along so that the later answer can name the peer state that asked.
    ForwardItem forward{mainchain_task::Request(mainchain_task::AncestorInfosRequest{need->main_hash}), addr,
                        need->peer_state_id};
    if (!task.forward_tx_.send(std::move(forward)).sent()) throw Error(K::ForwardMainchainTaskRequest);
  } else if (auto* ready = std::get_if<info_ns::NewTipReady>(&info)) {
    log::debug(kTarget, "mailbox item: received NewTipReady from peer, sending on channel",
               {{"new_tip", debug_string(ready->tip)}, {"addr", addr.to_string()}});
    // Peer tips share the queue with local submissions. They differ in two fields: a peer's tip
    // has a source, which can be dropped if the tip is invalid, and no reply; a submission has a
    // reply and no source.
    if (!task.new_tip_tx_.send(NewTipItem{ready->tip, addr, std::nullopt}).sent()) throw Error(K::SendNewTipReady);
  } else if (auto* tx = std::get_if<info_ns::NewTransaction>(&info)) {
    co_await handle_new_transaction(addr, std::move(tx->transaction));
  } else if (auto* response = std::get_if<info_ns::Response>(&info)) {
    log::trace(kTarget, "mail box: received PeerConnectionInfo::Response",
               {{"resp", debug_string(response->response)}, {"req", debug_string(response->request)}});
    std::exception_ptr failed;
    try {
      // `tips_waiting` is captured as a shared pointer, so the job works on the loop's own map,
      // not a copy. The copied `new_tips` sender lets the response handler queue a tip, which is
      // then handled as a later mailbox item.
      auto job = [stores = task.ctx_.stores(), peers = peers, waiting = tips_waiting, new_tips = task.new_tip_tx_,
                  addr, resp = std::move(response->response), req = std::move(response->request)]() mutable {
        handle_response(stores, peers, *waiting, new_tips, addr, resp, req);
      };
      auto done = task.rt_.run_blocking(std::move(job));
      co_await std::move(done);
    } catch (const Error&) {
      failed = std::current_exception();
    }
    if (failed) log::error(kTarget, fmt::format("failed to handle peer response: {:#}", util::ErrorChain(failed)));
  }
}

void NetTask::Loop::forward_request(ForwardItem item) {
  // One request per mainchain block however many peers ask; every asker is answered, an asker
  // the bounds dropped at once (it judges its state again at the peer's next heartbeat).
  AncestryWaiters::Added added = waiting_peers.add(item.request, item.peer, item.peer_state_id);
  // Comes before the early return below, so dropped askers hear back even when this call sends no
  // request.
  for (auto& [addr, message] : added.dropped) (void)task.ctx_.net.push_internal_message(std::move(message), addr);
  // Example: peers A and B both need the same block's ancestors. A's call finds `first` set and
  // sends the request; B's returns here and is served by the same answer.
  if (!added.first) return;
  // A value coming back means the request was not taken. No response will then arrive, so the
  // waiters have to be failed by hand.
  if (auto back = task.ctx_.mainchain_task.request(item.request)) {
    log::warn(kTarget, "the mainchain task took no request",
              {{"request", item.request.debug_string()}, {"peer", item.peer.to_string()}});
    // Told, the asker judges its state again at the peer's next heartbeat instead of waiting
    // for good; a peer that has gone meanwhile is skipped.
    const std::exception_ptr failure = error::net_task::MainchainAncestors::request_not_taken();
    for (auto& [addr, message] : waiting_peers.fail(item.request, failure))
      (void)task.ctx_.net.push_internal_message(std::move(message), addr);
  }
}

void NetTask::Loop::handle_mainchain_task_response(mainchain_task::Response response) {
  // A peer that has gone meanwhile is skipped.
  for (auto& [addr, message] : waiting_peers.answer(response))
    (void)task.ctx_.net.push_internal_message(std::move(message), addr);
}

// `outcome` has three states. True: the chain switched. False: the tip was not adopted, or its
// data was rejected. Empty: the node itself failed, so no verdict on the tip exists and none is
// sent.
asio::awaitable<void> NetTask::Loop::handle_new_tip(NewTipItem item) {
  std::optional<bool> outcome;
  std::exception_ptr failed;
  try {
    auto job = [stores = task.ctx_.stores(), tip = item.tip] { return new_tip_ready(stores, tip); };
    auto switched = task.rt_.run_blocking(std::move(job));
    outcome = co_await std::move(switched);
  } catch (const Error&) {
    failed = std::current_exception();
  }
  if (failed) {
    try {
      std::rethrow_exception(failed);
    } catch (const Error& e) {
      // Separates a bad tip from trouble in this node, such as a storage error. Only the first
      // costs a peer its connection; treating both alike would drop honest peers whenever the
      // local database fails.
      if (e.rejects_data()) {
        log::warn(kTarget, "rejecting invalid tip from peer",
                  {{"new_tip", debug_string(item.tip)}, {"addr", debug_string(item.source)}, {"err", util::ErrorChain(e).to_string()}});
        if (item.source) task.ctx_.net.remove_active_peer(*item.source);
        outcome = false;
      } else {
        // Not the tip's fault: keep the peer; a waiting submitter sees its answer cancelled.
        log::error(kTarget, fmt::format("failed to switch to new tip: {:#}", util::ErrorChain(e)),
                   {{"new_tip", debug_string(item.tip)}});
      }
    }
  }
  // The order of the tests matters: nothing is sent without both an outcome and a reply. With an
  // empty outcome the sender is destroyed unused along with `item`, which the submitter sees as a
  // cancelled answer.
  if (outcome && item.reply && !std::move(*item.reply).send(*outcome).sent())
    log::debug(kTarget, "the submitter stopped waiting for the new tip's answer", {{"new_tip", debug_string(item.tip)}});
}

// Renews the transaction's proof, puts it into the mempool and commits, all in one write
// transaction on a blocking thread, then relays it. Refusals come back as `Added` values and are
// logged at debug level; real failures come back as `Error`.
asio::awaitable<void> NetTask::Loop::handle_new_transaction(const SocketAddr& addr,
                                                            net::peer::AuthorizedTransaction tx) {
  enum class Added { Stored, Conflict, Full, Stale };
  std::optional<Added> added;
  std::exception_ptr failed;
  try {
    // Copies `tx` instead of moving it, so the loop still has a transaction to name in its log if
    // the job throws.
    auto job = [stores = task.ctx_.stores(), tx]() mutable {
      auto txn = steps::begin_write(stores.env);
      try {
        stores.state.regenerate_proof(txn, tx.transaction);
      } catch (const state::Error& e) {
        // A block spent an input since the connection checked it.
        if (e.fault() != state::Fault::Storage) return std::pair(Added::Stale, tx);
        steps::rethrow_as(K::State);
      }
      try {
        stores.mempool.put(txn, tx);
      } catch (const mempool::Error& e) {
        if (e.kind() == mempool::Error::Kind::UtxoDoubleSpent) return std::pair(Added::Conflict, tx);
        if (e.kind() == mempool::Error::Kind::Full) return std::pair(Added::Full, tx);
        steps::rethrow_as(K::MemPool);
      }
      // Only the stored case gets this far; the refusals above return without committing.
      // Committing before returning also means that peers are never sent a transaction this node
      // failed to store.
      steps::commit(txn);
      return std::pair(Added::Stored, tx);
    };
    auto stored_op = task.rt_.run_blocking(std::move(job));
    auto [result, stored] = co_await std::move(stored_op);
    added = result;
    // Takes back the job's copy, the one whose proof was renewed, so that this version is relayed
    // and not the one received.
    tx = std::move(stored);
  } catch (const Error&) {
    failed = std::current_exception();
  }
  const std::string txid = tx.transaction.txid().to_string();
  if (failed) {
    log::error(kTarget, fmt::format("failed to store peer transaction: {:#}", util::ErrorChain(failed)),
               {{"addr", addr.to_string()}, {"txid", txid}});
    // The peer keeps its connection: the failure lies in this node's stores. The transaction is
    // not relayed.
    co_return;
  }
  // `added` is set here, because the job either returned a result or left `failed` set, which was
  // dealt with above.
  switch (*added) {
    case Added::Conflict:
      log::debug(kTarget, "Reject peer transaction: mempool input conflict", {{"addr", addr.to_string()}, {"txid", txid}});
      co_return;
    case Added::Full:
      log::debug(kTarget, "Reject peer transaction: mempool full", {{"addr", addr.to_string()}, {"txid", txid}});
      co_return;
    case Added::Stale:
      log::debug(kTarget, "Reject peer transaction: an input is no longer unspent",
                 {{"addr", addr.to_string()}, {"txid", txid}});
      co_return;
    case Added::Stored:
      break;
  }
  // The sender is named as the peer to leave out, so the transaction is not echoed back to it.
  task.ctx_.net.push_tx({addr}, tx);
}

// ---- The handle ----

struct NetTaskHandle::Inner {
  Inner(platform::async::JoinHandle<void> task, NewTipSender new_tips)
      : task(std::move(task)), new_tips(std::move(new_tips)) {}
  // Runs before the members are destroyed, so this line is logged before the abort it announces.
  ~Inner() { log::debug(kTarget, "dropping net task handle, aborting task"); }
  platform::async::JoinHandle<void> task;  // aborts the task when dropped
  NewTipSender new_tips;
};

NetTaskHandle NetTaskHandle::create(platform::async::Handle rt, NetTaskContext ctx,
                                    platform::async::Receiver<mainchain_task::Event> mainchain_events,
                                    platform::async::Receiver<net::PeerInfo> peer_info, Timing timing) {
  std::shared_ptr<NetTask> task(
      new NetTask(rt, std::move(ctx), std::move(mainchain_events), std::move(peer_info), std::move(timing)));
  // Copied before `task` is moved into the coroutine on the next line; afterwards the pointer is
  // empty.
  NewTipSender new_tips = task->new_tip_tx_;
  auto join = rt.spawn(run_and_log(std::move(task)));
  // Copies of the handle share this `Inner`, so the task is aborted when the last of them goes,
  // not the first.
  return NetTaskHandle(std::make_shared<Inner>(std::move(join), std::move(new_tips)));
}

// Nothing is queued until the returned awaitable is awaited, and the handle must still exist then.
// Returns whether the chain switched to `tip`; false also covers a tip that is already the current
// one or is no candidate.
asio::awaitable<bool> NetTaskHandle::new_tip_ready_confirm(Tip tip) const {
  log::debug(kTarget, "sending new tip ready confirm", {{"new_tip", debug_string(tip)}});
  auto [reply_tx, reply_rx] = platform::async::oneshot<bool>();
  if (!inner_->new_tips.send(NewTipItem{tip, std::nullopt, std::move(reply_tx)}).sent()) throw Error(K::SendNewTipReady);
  // A caller that gives up here destroys `reply_rx`; the queued tip is still processed, and the
  // loop merely notes that nobody took the answer.
  std::optional<bool> answer = co_await reply_rx.recv();
  // The reply sender was dropped unsent: either switching failed for a reason other than the tip's
  // data, or the task ended before it answered.
  if (!answer) throw Error(K::ReceiveReorgResultOneshot);
  co_return *answer;
}

}  // namespace halvern::node::net_task
