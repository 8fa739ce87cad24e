// The event loop of one peer connection, inbound or outbound.
//
// It takes its mailbox's items one at a time and:
// - sends our own heartbeat on every tick (without tip information while our tip has no BMM
//   verification, so an invalidated tip does not cost every connection);
// - serves the peer's requests: a heartbeat's state is stored and judged by a job on the
//   blocking pool; GetBlock and GetHeaders answers are built on the blocking pool and written by
//   tasks of their own (at most two of each kind at once), so an upload never holds up our
//   heartbeats; a pushed transaction is validated on the blocking pool and answered at once,
//   and an accepted one is reported once fewer than kMaxUnhandledTransactions of this
//   connection's reports wait for the net task;
// - passes the answers to our own requests to the net task as `Info`s;
// - carries out the net task's messages.
//
// A pushed transaction that fails validation is answered TransactionRejected. The connection
// then ends only when the failure proves the peer wrong (a bad authorization or signature, a
// transaction no state could accept); a spent or unknown input, a stale proof or game deposits
// not active yet can be an honest race and keep the connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "lib/net/peer/connection.hpp"
#include "lib/net/peer/connection_context.hpp"
#include "lib/net/peer/info.hpp"
#include "lib/net/peer/mailbox.hpp"
#include "lib/net/peer/peer_tip.hpp"

namespace halvern::net::peer {

// Pushed transactions a connection has reported to the net task that the net task has not yet
// handled; with this many outstanding, the connection waits before it takes its next message.
inline constexpr std::size_t kMaxUnhandledTransactions = 64;

// Judges one peer state on a blocking thread (`handle_peer_state`).
using PeerStateHandler = std::function<std::optional<error::blocking_task::TaskError>(
    const ConnectionContext&, const platform::async::Sender<Info>&, PeerStateTable&, const request_queue::Sender&,
    const PeerState&)>;

class ConnectionTask {
 public:
  // `received_msg_successfully` is shared with the connection's handle; the mailbox sets it.
  ConnectionTask(platform::async::Handle runtime, Connection connection, ConnectionContext context,
                 platform::async::Sender<Info> info_tx, mailbox::Sender mailbox_tx, mailbox::Receiver mailbox_rx,
                 std::shared_ptr<std::atomic<bool>> received_msg_successfully,
                 PeerStateHandler peer_state_handler = handle_peer_state)
      : runtime_(std::move(runtime)),
        connection_(std::move(connection)),
        context_(std::move(context)),
        info_tx_(std::move(info_tx)),
        mailbox_tx_(std::move(mailbox_tx)),
        mailbox_rx_(std::move(mailbox_rx)),
        received_msg_successfully_(std::move(received_msg_successfully)),
        peer_state_handler_(std::move(peer_state_handler)) {}

  // Runs the loop. Returns when the mailbox ends; throws error::Error with the first failure.
  // A tip of ours without a stored height is a broken invariant.
  boost::asio::awaitable<void> run() &&;

 private:
  static boost::asio::awaitable<void> run_loop(ConnectionTask task);

  platform::async::Handle runtime_;
  Connection connection_;
  ConnectionContext context_;
  platform::async::Sender<Info> info_tx_;
  mailbox::Sender mailbox_tx_;
  mailbox::Receiver mailbox_rx_;
  std::shared_ptr<std::atomic<bool>> received_msg_successfully_;
  PeerStateHandler peer_state_handler_;
};

}  // namespace halvern::net::peer
