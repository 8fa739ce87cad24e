/*
 * Starts the task that runs a peer connection and returns a handle to it with the receiving end of
 * its reports. connect() begins with a handshake still to be done, handle() with a connection that
 * is already up; both build the same parts, copy out what the handle needs and move the rest into
 * a spawned coroutine. That coroutine runs a ConnectionTask to its end and sends the error, if
 * there was one, over the info channel. Handle and task share the flags and the mailbox's internal
 * message queue.
 */
#include "lib/net/peer/connection_handle.hpp"

#include <fmt/format.h>

#include "lib/net/peer/connection_task.hpp"
#include "lib/net/peer/error/quic_fault.hpp"
#include "lib/util/error_chain.hpp"
#include "platform/log/log.hpp"

namespace halvern::net::peer {

namespace async = platform::async;
namespace asio = boost::asio;
namespace quic = platform::quic;

namespace {

constexpr std::string_view kConnectionHandleTarget = "halvern::net::peer";

using Flag = std::shared_ptr<std::atomic<bool>>;

// What a connection's task needs besides its QUIC connection.
struct Parts {
  async::Handle runtime;
  ConnectionContext context;
  async::Sender<Info> info_tx;
  mailbox::Sender mailbox_tx;
  mailbox::Receiver mailbox_rx;
  Flag received_msg_successfully;
  std::shared_ptr<async::Clock> clock;
};

// Reports how the task ended to the net task; logged when nobody listens any more.
void report(const async::Sender<Info>& info_tx, const error::Error& err,
            const halvern_types::net::peer::ResolvedAddress& addr) {
  if (!info_tx.send(info::Error{err, addr}).sent()) {
    platform::log::warn(kConnectionHandleTarget, fmt::format("Failed to send error to receiver: {}", util::ErrorChain(err)));
  }
}

// Runs the connection task; its error, if it ended with one.
// Takes references: awaited at once by its caller, whose frame holds them.
asio::awaitable<std::optional<error::Error>> run_task(Parts& parts, Connection& connection) {
  std::optional<error::Error> failed;
  // This empties the caller's context, mailbox ends and flag, so whatever a caller needs from them
  // afterwards must be copied before the call.
  ConnectionTask task(parts.runtime, std::move(connection), std::move(parts.context), parts.info_tx,
                      std::move(parts.mailbox_tx), std::move(parts.mailbox_rx),
                      std::move(parts.received_msg_successfully));
  try {
    // Only error::Error becomes a value to report. Any other exception leaves this coroutine and
    // its caller, and ends up in task_done.
    co_await std::move(task).run();
  } catch (const error::Error& e) {
    failed.emplace(e);
  }
  co_return failed;
}

asio::awaitable<void> outbound(Parts parts, quic::Connection pending, Flag connected) {
  // Copied up front because run_task moves the context away, while the report after it still needs
  // the address.
  const halvern_types::net::peer::ResolvedAddress addr = parts.context.resolved_peer_addr;
  const std::string remote = pending.remote_address().to_string();
  platform::log::trace(kConnectionHandleTarget, "connecting to peer", {{"addr", remote}});
  std::optional<error::Error> failed;
  try {
    co_await pending.handshake();
  } catch (const quic::ConnectionError& e) {
    failed.emplace(error::Error::connection(std::current_exception(), error::quic_fault(e)));
  }
  if (!failed) {
    platform::log::info(kConnectionHandleTarget, "connected successfully to peer", {{"addr", remote}});
    // The magic is read here, before run_task takes the context.
    Connection connection(pending, parts.context.network_magic, parts.clock);
    // Set after the handshake and before the task runs, so the flag stays false when the handshake
    // fails. This coroutine does not clear it when the connection ends: it tells that the peer was
    // reached, not that it is still there.
    connected->store(true);
    async::Sender<Info> info_tx = parts.info_tx;
    failed = co_await run_task(parts, connection);
    if (failed) report(info_tx, *failed, addr);
    co_return;
  }
  // Reached only after a failed handshake, when no task has run and the parts are still whole.
  report(parts.info_tx, *failed, addr);
}

asio::awaitable<void> inbound(Parts parts, Connection connection) {
  const halvern_types::net::peer::ResolvedAddress addr = parts.context.resolved_peer_addr;
  const std::string remote = connection.addr().to_string();
  async::Sender<Info> info_tx = parts.info_tx;
  std::optional<error::Error> failed = co_await run_task(parts, connection);
  // A task that ended without an error sends no report.
  if (!failed) co_return;
  platform::log::error(kConnectionHandleTarget,
                       fmt::format("connection task error, sending on info_tx: {}", util::ErrorChain(*failed)),
                       {{"addr", remote}});
  report(info_tx, *failed, addr);
}

// How a connection's task itself ended: its error was reported already; anything else (a broken
// invariant, printed by the run time, or an abort) only ends the task.
void task_done(const async::Outcome<void>& outcome) {
  if (!outcome.error()) return;
  // Rethrown to sort it by type: a JoinError is dropped silently, and other standard exceptions
  // are logged.
  try {
    std::rethrow_exception(outcome.error());
  } catch (const async::JoinError&) {
  } catch (const std::exception& e) {
    // Last resort: a task that ended by anything else is logged, never rethrown into the run time.
    platform::log::error(kConnectionHandleTarget, fmt::format("connection task failed: {}", util::ErrorChain(e)));
  }
}

// The flags, channel and mailbox of a new connection, in the order the handle lists them.
std::pair<Parts, InfoReceiver> make_parts(async::Handle runtime, ConnectionContext context, mailbox::Timing timing) {
  auto received = std::make_shared<std::atomic<bool>>(false);
  auto [info_tx, info_rx] = async::unbounded_channel<Info>();
  // Taken before timing is moved into the mailbox. The mailbox and the answer reads of an outbound
  // connection thus go by the same clock.
  std::shared_ptr<async::Clock> clock = timing.clock;
  auto [mailbox_tx, mailbox_rx] = mailbox::make(runtime, std::move(timing));
  // The values are matched to the fields of Parts by position, so a change of order there must be
  // repeated here.
  Parts parts{std::move(runtime),     std::move(context), std::move(info_tx), std::move(mailbox_tx),
              std::move(mailbox_rx),  std::move(received), std::move(clock)};
  return {std::move(parts), std::move(info_rx)};
}

}  // namespace

bool ConnectionHandle::send(InternalMessage message) const {
  // False when the message was not sent. The receiving end belongs to the mailbox that was moved
  // into the connection's task.
  return internal_message_tx_.send(std::move(message)).sent();
}

std::pair<ConnectionHandle, InfoReceiver> connect(async::Handle runtime, quic::Connection pending,
                                                  ConnectionContext context, mailbox::Timing timing) {
  // Made outside make_parts because the two ways in start differently: false here until the
  // handshake succeeds, true in handle().
  auto connected = std::make_shared<std::atomic<bool>>(false);
  auto [parts, info_rx] = make_parts(runtime, std::move(context), std::move(timing));
  // This flag and the internal sender must be copied before parts is moved into the coroutine
  // below; afterwards both would be empty.
  Flag received = parts.received_msg_successfully;
  async::Sender<InternalMessage> internal_tx = parts.mailbox_tx.internal_message_tx;
  // The coroutine takes its arguments by value, so they live in its frame after connect() has
  // returned.
  async::TaskHandle task = async::spawn_task(runtime.executor(), outbound(std::move(parts), std::move(pending), connected),
                                             task_done);
  return {ConnectionHandle(std::move(task), std::move(received), std::move(connected), std::move(internal_tx)),
          std::move(info_rx)};
}

std::pair<ConnectionHandle, InfoReceiver> handle(async::Handle runtime, ConnectionContext context,
                                                 Connection connection, mailbox::Timing timing) {
  auto [parts, info_rx] = make_parts(runtime, std::move(context), std::move(timing));
  Flag received = parts.received_msg_successfully;
  async::Sender<InternalMessage> internal_tx = parts.mailbox_tx.internal_message_tx;
  async::TaskHandle task = async::spawn_task(runtime.executor(), inbound(std::move(parts), std::move(connection)),
                                             task_done);
  // The connection is already up, so the flag starts as true and is not passed to the task.
  auto connected = std::make_shared<std::atomic<bool>>(true);
  return {ConnectionHandle(std::move(task), std::move(received), std::move(connected), std::move(internal_tx)),
          std::move(info_rx)};
}

}  // namespace halvern::net::peer
