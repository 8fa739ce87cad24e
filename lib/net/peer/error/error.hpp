// The error with which a peer connection's task ends, and the net task's two questions about it.
#pragma once

#include "lib/net/peer/error/mailbox.hpp"
#include "lib/net/peer/peer_state.hpp"

namespace halvern::net::peer::error {

class Error : public PeerError {
 public:
  enum class Kind {
    Archive,           // "archive error"
    Connection,        // "connection error", the QUIC connection error as cause
    DbEnv,             // "Database env error"
    Mailbox,           // transparent
    MissingPeerState,  // "missing peer state for id {}"
    ReceiveResponse,   // transparent
    SendBlockingTask,  // "Failed to push blocking task"
    SendHeartbeat,     // "Failed to add heartbeat to send queue"
    SendInfo,          // "Failed to push info message"
    SendRequest,       // "Failed to add request to send queue"
    SendResponse,      // transparent
    State,             // "state error"
  };

  static Error archive(std::exception_ptr archive_error);
  static Error connection(std::exception_ptr quic_error, QuicFault fault);
  static Error db_env(std::exception_ptr env_error);
  explicit Error(const mailbox::Error& e);
  static Error missing_peer_state(const PeerStateId& id);
  explicit Error(const connection::ReceiveResponse& e);
  static Error send_blocking_task();
  explicit Error(const request_queue::SendHeartbeat& e);
  static Error send_info();
  explicit Error(const request_queue::SendRequest& e);
  explicit Error(const connection::SendResponse& e);
  static Error state(std::exception_ptr state_error);

  Kind kind() const noexcept { return kind_; }
  // Whether the net task may dial the peer again: not after a QUIC version mismatch or protocol
  // violation, a wrong network magic, an undecodable message or a reason to ban the peer.
  using PeerError::may_reconnect;
  // Whether the peer closed the connection as a duplicate of one it already holds with us.
  bool is_duplicate_connection() const noexcept { return duplicate(); }
  // As the base's, with `MissingPeerState("<id>")`.
  std::string debug_string() const override;

 private:
  std::string_view variant_name() const override;
  Error(Kind kind, std::string text, std::exception_ptr payload, Facts facts)
      : PeerError(std::move(text), std::move(payload), facts), kind_(kind) {}
  Error(Kind kind, std::exception_ptr payload, Facts facts)
      : PeerError(Transparent{}, std::move(payload), facts), kind_(kind) {}
  Kind kind_;
  std::optional<PeerStateId> peer_state_id_;  // MissingPeerState
};

}  // namespace halvern::net::peer::error
