// Starting a peer connection's task and the handle that owns it.
//
// `connect` (a connection we dialled) and `handle` (one we accepted) each spawn the connection
// task and return its `ConnectionHandle` with the receiving end of the connection's `Info`
// channel. The task reports how it ended as one `info::Error` (none when it ended cleanly or was
// aborted). Dropping the handle aborts the task at its next suspension point.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "lib/net/peer/connection.hpp"
#include "lib/net/peer/connection_context.hpp"
#include "lib/net/peer/info.hpp"
#include "lib/net/peer/mailbox.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "types/net/peer.hpp"

namespace halvern::net::peer {

class ConnectionHandle {
 public:
  ConnectionHandle(platform::async::TaskHandle task, std::shared_ptr<std::atomic<bool>> received_msg_successfully,
                   std::shared_ptr<std::atomic<bool>> connected,
                   platform::async::Sender<InternalMessage> internal_message_tx)
      : task_(std::move(task)),
        received_msg_successfully_(std::move(received_msg_successfully)),
        connected_(std::move(connected)),
        internal_message_tx_(std::move(internal_message_tx)) {}

  // Connecting until the handshake has completed, then Connected.
  halvern_types::net::peer::ConnectionStatus connection_status() const noexcept {
    return connected_->load() ? halvern_types::net::peer::ConnectionStatus::Connected
                              : halvern_types::net::peer::ConnectionStatus::Connecting;
  }
  // Whether a request from the peer, or an answer to one of ours, has arrived intact.
  bool received_msg_successfully() const noexcept { return received_msg_successfully_->load(); }
  // Queues `message` for the task; false once the task has ended.
  bool send(InternalMessage message) const;

 private:
  platform::async::TaskHandle task_;
  std::shared_ptr<std::atomic<bool>> received_msg_successfully_;
  std::shared_ptr<std::atomic<bool>> connected_;
  platform::async::Sender<InternalMessage> internal_message_tx_;
};

using InfoReceiver = platform::async::Receiver<Info>;

// Starts the task of a connection we dialled: it awaits the handshake (a failure is reported as
// the peer error Connection), then runs the connection on `runtime`. `timing` drives the
// connection's tick, inbound time-out and rate limiters (tests pass a manual clock).
std::pair<ConnectionHandle, InfoReceiver> connect(platform::async::Handle runtime, platform::quic::Connection pending,
                                                  ConnectionContext context, mailbox::Timing timing = {});

// Starts the task of a connection we accepted, whose handshake is complete.
std::pair<ConnectionHandle, InfoReceiver> handle(platform::async::Handle runtime, ConnectionContext context,
                                                 Connection connection, mailbox::Timing timing = {});

}  // namespace halvern::net::peer
