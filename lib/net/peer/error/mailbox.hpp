// Errors of a connection's mailbox: whatever ends the stream of work that drives the
// connection task.
#pragma once

#include "lib/net/peer/error/blocking_task.hpp"
#include "lib/net/peer/error/connection.hpp"
#include "lib/net/peer/error/forward_response.hpp"
#include "lib/net/peer/error/request_queue.hpp"

namespace halvern::net::peer::error::mailbox {

// Reconnecting: not after a blocking task found the peer deserves a ban; as the inner error
// allows for a received request, the request queue and a sent response; otherwise yes.
class Error : public PeerError {
 public:
  enum class Kind {
    BlockingTask,      // "Blocking task error"
    ForwardResponse,   // "Failed to generate response"
    HeartbeatTimeout,  // "Heartbeat timeout"
    JoinSendResponse,  // "Failed to send response", the join error as cause
    ReceiveRequest,    // transparent
    RequestQueue,      // transparent
    SendResponse,      // transparent
  };
  explicit Error(const blocking_task::Error& e);
  explicit Error(const forward_response::Error& e);
  static Error heartbeat_timeout();
  static Error join_send_response(std::exception_ptr join_error);
  explicit Error(const connection::ReceiveRequest& e);
  explicit Error(const request_queue::Error& e);
  explicit Error(const connection::SendResponse& e);

  Kind kind() const noexcept { return kind_; }
  using PeerError::may_reconnect;

 private:
  std::string_view variant_name() const override;
  Error(Kind kind, std::string text, std::exception_ptr payload, Facts facts)
      : PeerError(std::move(text), std::move(payload), facts), kind_(kind) {}
  Error(Kind kind, std::exception_ptr payload, Facts facts)
      : PeerError(Transparent{}, std::move(payload), facts), kind_(kind) {}
  Kind kind_;
};

}  // namespace halvern::net::peer::error::mailbox
