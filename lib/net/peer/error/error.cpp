/*
 * Gathers failures from storage, QUIC, the mailbox and the queues into one type that still answers
 * whether to redial and whether the peer closed a duplicate. The factories set a text of their
 * own, with the foreign exception as cause where there is one. The mailbox and response overloads
 * wrap transparently and inherit the inner facts, while the queue overloads copy only the text.
 */
#include "lib/net/peer/error/error.hpp"

namespace halvern::net::peer::error {

Error Error::archive(std::exception_ptr archive_error) {
  return Error(Kind::Archive, "archive error", std::move(archive_error), {});
}

Error Error::connection(std::exception_ptr quic_error, QuicFault fault) {
  return Error(Kind::Connection, "connection error", std::move(quic_error), from(fault));
}

Error Error::db_env(std::exception_ptr env_error) {
  return Error(Kind::DbEnv, "Database env error", std::move(env_error), {});
}

Error::Error(const mailbox::Error& e) : Error(Kind::Mailbox, std::make_exception_ptr(e), facts_of(e)) {}

// Setting peer_state_id_ also switches debug_string() to its special form, so no other kind may
// fill it.
Error Error::missing_peer_state(const PeerStateId& id) {
  Error e(Kind::MissingPeerState, "missing peer state for id " + id.to_string(), nullptr, {});
  e.peer_state_id_ = id;
  return e;
}

std::string Error::debug_string() const {
  if (!peer_state_id_) return PeerError::debug_string();
  return "MissingPeerState(" + peer_state_id_->debug_string() + ")";
}

Error::Error(const connection::ReceiveResponse& e)
    : Error(Kind::ReceiveResponse, std::make_exception_ptr(e), facts_of(e)) {}

Error Error::send_blocking_task() { return Error(Kind::SendBlockingTask, "Failed to push blocking task", nullptr, {}); }

// The queue's own errors have no source: their text is repeated here, not their chain.
Error::Error(const request_queue::SendHeartbeat& e) : Error(Kind::SendHeartbeat, e.text(), nullptr, {}) {}

Error Error::send_info() { return Error(Kind::SendInfo, "Failed to push info message", nullptr, {}); }

// The payload is null, so the original SendRequest can't be recovered from this error, only its
// kind and text.
Error::Error(const request_queue::SendRequest& e) : Error(Kind::SendRequest, e.text(), nullptr, {}) {}

Error::Error(const connection::SendResponse& e) : Error(Kind::SendResponse, std::make_exception_ptr(e), facts_of(e)) {}

Error Error::state(std::exception_ptr state_error) { return Error(Kind::State, "state error", std::move(state_error), {}); }

std::string_view Error::variant_name() const {
  static constexpr std::string_view kNames[] = {"Archive", "Connection", "DbEnv", "Mailbox", "MissingPeerState", "ReceiveResponse", "SendBlockingTask", "SendHeartbeat", "SendInfo", "SendRequest", "SendResponse", "State"};
  return kNames[static_cast<int>(kind_)];
}

}  // namespace halvern::net::peer::error
