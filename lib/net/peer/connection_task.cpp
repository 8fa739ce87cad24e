#include "lib/net/peer/connection_task.hpp"

#include <fmt/format.h>

#include "lib/archive/error.hpp"
#include "lib/net/peer/answers.hpp"
#include "lib/net/peer/error/quic_fault.hpp"
#include "lib/net/peer/peer_state_table.hpp"
#include "lib/types/version.hpp"
#include "lib/util/db/error.hpp"
#include "lib/util/db/txn.hpp"
#include "lib/util/error_chain.hpp"
#include "lib/util/overloaded.hpp"
#include "platform/async/sync.hpp"
#include "platform/error/nest.hpp"
#include "platform/log/log.hpp"

namespace halvern::net::peer {

namespace async = platform::async;
namespace asio = boost::asio;
namespace quic = platform::quic;

namespace {

constexpr std::string_view kConnectionTaskTarget = "halvern::net::peer";

// Runs a read of the chain state or the archive, turning its failure into the task's error;
// anything else (a bug) passes unchanged rather than pass for a store's failure.
template <class F>
auto state_read(F read) {
  return platform::converted<state::Error>(read, [] { return error::Error::state(std::current_exception()); });
}
template <class F>
auto archive_read(F read) {
  return platform::converted<archive::Error, util::db::Error>(
      read, [] { return error::Error::archive(std::current_exception()); });
}

// The id of the peer state an outbound request was made for, if any.
std::optional<PeerStateId> peer_state_of(const Request& request) {
  return std::visit(util::Overloaded{[](const GetBlockRequest& r) { return r.peer_state_id; },
                               [](const GetHeadersRequest& r) { return r.peer_state_id; },
                               [](const PushTransactionRequest&) { return std::optional<PeerStateId>(); }},
                    request);
}

// The DEBUG line of a heartbeat state judged again for `reason`.
std::string_view stale_verdict_line(StaleVerdict reason) {
  switch (reason) {
    case StaleVerdict::PutOff:
      return "judging this peer state was put off until we follow its mainchain block; judging it again";
    case StaleVerdict::FetchFailed:
      return "the mainchain ancestry of this peer state could not be had; judging it again";
    case StaleVerdict::TipMovedBack:
      return "our tip moved back since this peer state was judged; judging it again";
  }
  return "";
}

// Writes an answer built ahead of time; a write failure is the task's SendResponse error.
asio::awaitable<void> send_answer(Connection connection, ForwardResponseItem item) {
  const auto stream_id = static_cast<uint64_t>(item.response_tx.id());
  std::optional<error::connection::SendResponse> failed;
  try {
    co_await connection.send_serialized_response(std::move(item.response_tx), std::move(item.serialized_response));
  } catch (const quic::WriteError& e) {
    failed.emplace(error::connection::Send::write(stream_id, std::current_exception(), error::quic_fault(e)));
  }
  if (failed) throw *failed;
}

// One run of the loop and its state.
class Loop {
 public:
  Loop(async::Handle runtime, Connection connection, std::shared_ptr<const ConnectionContext> ctx,
       async::Sender<Info> info_tx, mailbox::Sender mailbox_tx, PeerStateHandler handler)
      : runtime_(std::move(runtime)),
        connection_(std::move(connection)),
        ctx_(std::move(ctx)),
        info_tx_(std::move(info_tx)),
        mailbox_tx_(std::move(mailbox_tx)),
        handler_(std::move(handler)) {}

  // The coroutines below take references: each is awaited at once by its caller, whose frame
  // holds what they refer to.
  asio::awaitable<void> run(mailbox::ReceiverStream& stream) {
    while (std::optional<mailbox::MailboxItem> item = co_await stream.next()) {
      if (auto* e = std::get_if<error::mailbox::Error>(&*item)) throw error::Error(*e);
      if (auto* request = std::get_if<mailbox::PeerRequest>(&*item)) {
        co_await handle_peer_request(*request);
        continue;
      }
      std::visit(util::Overloaded{
                     [](error::mailbox::Error&) {},
                     [](mailbox::PeerRequest&) {},
                     [this](ForwardResponseItem& answer) {
                       mailbox_tx_.send_response_spawner.spawn(send_answer(connection_, std::move(answer)));
                     },
                     [this](InternalMessage& message) { handle_internal_message(std::move(message)); },
                     [this](mailbox::Heartbeat&) { send_own_heartbeat(); },
                     [this](PeerResponseItem& response) { handle_peer_response(std::move(response)); },
                 },
                 *item);
    }
  }

 private:
  // Our tip as a heartbeat sees it (see peer::own_tip_info).
  std::optional<TipInfo> own_tip() const {
    const auto txn = util::db::begin_read(ctx_->env, [] { return error::Error::db_env(std::current_exception()); });
    return state_read([&] { return archive_read([&] { return own_tip_info(txn, ctx_->state, ctx_->archive); }); });
  }

  void send_own_heartbeat() {
    PeerState state{own_tip(), types::VERSION};
    try {
      mailbox_tx_.request_queue.send_heartbeat(Heartbeat{std::move(state)});
    } catch (const error::request_queue::SendHeartbeat& e) {
      throw error::Error(e);
    }
  }

  asio::awaitable<void> handle_peer_request(mailbox::PeerRequest& request) {
    if (auto* heartbeat = std::get_if<Heartbeat>(&request.message)) {
      handle_heartbeat(heartbeat->state);
    } else if (auto* get_block = std::get_if<GetBlockRequest>(&request.message)) {
      mailbox_tx_.forward_response_spawner.spawn_blocking(
          [ctx = ctx_, get = *get_block, stream = std::move(request.response_tx),
           slot = std::move(request.slot)]() mutable {
            return build_block_answer(*ctx, get, std::move(stream), std::move(slot));
          });
    } else if (auto* get_headers = std::get_if<GetHeadersRequest>(&request.message)) {
      mailbox_tx_.forward_response_spawner.spawn_blocking(
          [ctx = ctx_, get = *get_headers, stream = std::move(request.response_tx),
           slot = std::move(request.slot)]() mutable {
            return build_headers_answer(*ctx, get, std::move(stream), std::move(slot));
          });
    } else {
      co_await handle_push_tx(std::get<PushTransactionRequest>(request.message).transaction, request.response_tx);
    }
  }

  void handle_heartbeat(const PeerState& state) {
    const PeerStateId id(state);
    if (!table_->insert(id, state)) {
      platform::log::debug(kConnectionTaskTarget, "peer state table full; heartbeat state dropped", {{"id", id.to_string()}});
      return;
    }
    // A state already judged is judged again only when its verdict went stale.
    const uint64_t rewinds = tip_rewinds();
    // Taken whether or not the state is judged anew: a new judging makes a new verdict.
    std::optional<StaleVerdict> stale = table_->take_stale(id);
    if (last_queued_ == id) {
      if (!stale && rewinds != rewinds_at_last_queue_) stale = StaleVerdict::TipMovedBack;
      if (!stale) return;
      platform::log::debug(kConnectionTaskTarget, stale_verdict_line(*stale), {{"id", id.to_string()}});
    }
    if (!queue_job(id, state, true)) {
      if (stale) table_->mark_stale(id, *stale);  // kept for the next heartbeat
      return;
    }
    last_queued_ = id;
    rewinds_at_last_queue_ = rewinds;
  }

  // Read before a job is queued, so that a move back committed after the job read our tip
  // still changes it for the next heartbeat.
  uint64_t tip_rewinds() const { return ctx_->tip_rewinds ? ctx_->tip_rewinds->load() : 0; }

  // Queues a judging job for the stored state `id`. A bounded job is skipped (false) while the
  // connection has its most jobs alive; a job the net task asked for is always queued.
  bool queue_job(const PeerStateId& id, const PeerState& state, bool bounded) {
    std::shared_ptr<PeerStateTable::JobPin> pin = table_->pin_job(id, bounded);
    if (!pin) return false;
    mailbox::BlockingTask job = [ctx = ctx_, info_tx = info_tx_, table = table_, queue = mailbox_tx_.request_queue,
                                 handler = handler_, state, pin]() { return handler(*ctx, info_tx, *table, queue, state); };
    if (!mailbox_tx_.blocking_task_tx.send(std::move(job)).sent()) throw error::Error::send_blocking_task();
    return true;
  }

  void requeue(const PeerStateId& id) {
    std::optional<PeerState> state = table_->find(id);
    if (!state) throw error::Error::missing_peer_state(id);
    table_->named(id);
    queue_job(id, *state, false);
  }

  asio::awaitable<void> handle_push_tx(const AuthorizedTransaction& tx, quic::SendStream& response_tx) {
    const Txid txid = tx.transaction.txid();
    auto judge = [ctx = ctx_, tx]() { return judge_pushed_transaction(*ctx, tx); };
    std::optional<Refusal> refusal = co_await runtime_.run_blocking(std::move(judge));
    ResponseMessage response = refusal ? ResponseMessage(TransactionRejected{txid}) : ResponseMessage(TransactionAccepted{txid});
    try {
      co_await connection_.send_response(std::move(response_tx), response);
    } catch (const error::connection::SendResponse& e) {
      throw error::Error(e);
    }
    if (refusal) {
      if (refusal->sender_wrong) throw error::Error::state(refusal->error);
      platform::log::debug(kConnectionTaskTarget, "pushed transaction rejected",
                           {{"txid", txid.to_string()}, {"reason", util::ErrorChain(refusal->error).to_string()}});
      co_return;
    }
    // A peer re-pushing valid transactions must not outrun the net task: wait for a report slot,
    // and say so.
    std::optional<async::SemaphorePermit> free = unhandled_transactions_->try_acquire();
    if (!free) {
      platform::log::debug(kConnectionTaskTarget, "every transaction report slot is in use; waiting for one",
                           {{"txid", txid.to_string()}});
      free.emplace(co_await unhandled_transactions_->acquire());
    }
    auto slot = std::make_shared<async::SemaphorePermit>(std::move(*free));
    if (!info_tx_.send(info::NewTransaction{tx, std::move(slot)}).sent()) throw error::Error::send_info();
  }

  void handle_peer_response(PeerResponseItem item) {
    std::optional<Info> info;
    if (auto* response = std::get_if<ResponseMessage>(&item.response)) {
      const bool fetched = std::holds_alternative<Block>(*response) || std::holds_alternative<Headers>(*response);
      if (auto id = peer_state_of(item.request); id && fetched) table_->asked(*id);
      info.emplace(info::Response{std::move(*response), std::move(item.request)});
    } else {
      info.emplace(info::Error{error::Error(std::get<error::connection::ReceiveResponse>(item.response)),
                               ctx_->resolved_peer_addr});
    }
    if (!info_tx_.send(std::move(*info)).sent()) platform::log::error(kConnectionTaskTarget, "Failed to send response info");
  }

  void handle_internal_message(InternalMessage message) {
    std::visit(util::Overloaded{
                   [this](internal_message::ForwardRequest& m) {
                     try {
                       mailbox_tx_.request_queue.send_request(std::move(m.request));
                     } catch (const error::request_queue::SendRequest& e) {
                       throw error::Error(e);
                     }
                   },
                   [this](internal_message::MainchainAncestors& m) { requeue(m.peer_state_id); },
                   [this](internal_message::MainchainAncestorsError& m) {
                     platform::log::error(kConnectionTaskTarget, fmt::format("Error fetching mainchain ancestors: {:#}",
                                                               util::ErrorChain(m.error)));
                     // What was asked is done; the peer's next heartbeat of the state asks again.
                     table_->named(m.peer_state_id);
                     table_->mark_stale(m.peer_state_id, StaleVerdict::FetchFailed);
                   },
                   [this](internal_message::Headers& m) { requeue(m.peer_state_id); },
                   [this](internal_message::BodiesAvailable& m) { requeue(m.peer_state_id); },
               },
               message);
  }

  async::Handle runtime_;
  Connection connection_;
  std::shared_ptr<const ConnectionContext> ctx_;
  async::Sender<Info> info_tx_;
  mailbox::Sender mailbox_tx_;
  PeerStateHandler handler_;
  std::shared_ptr<PeerStateTable> table_ = std::make_shared<PeerStateTable>();
  std::optional<PeerStateId> last_queued_;
  uint64_t rewinds_at_last_queue_ = 0;  // our tip's moves back when `last_queued_` was queued
  std::shared_ptr<async::Semaphore> unhandled_transactions_ =
      std::make_shared<async::Semaphore>(kMaxUnhandledTransactions);
};

}  // namespace

// Not a coroutine itself: the task moves into the frame of `run_loop`, so the awaitable does not
// refer to a temporary.
asio::awaitable<void> ConnectionTask::run() && { return run_loop(std::move(*this)); }

asio::awaitable<void> ConnectionTask::run_loop(ConnectionTask task) {
  Loop loop(task.runtime_, task.connection_, std::make_shared<const ConnectionContext>(std::move(task.context_)),
            task.info_tx_, std::move(task.mailbox_tx_), std::move(task.peer_state_handler_));
  mailbox::ReceiverStream stream =
      std::move(task.mailbox_rx_).into_stream(task.connection_, task.received_msg_successfully_);
  co_await loop.run(stream);
}

}  // namespace halvern::net::peer
