/*
 * Merges the failures that reach a connection's mailbox into one error, keeping each source's
 * reconnect facts. Blocking-task and response-building failures gain a text of their own with the
 * source as cause, while request and queue errors are wrapped transparently.
 */
#include "lib/net/peer/error/mailbox.hpp"

namespace halvern::net::peer::error::mailbox {

Error::Error(const blocking_task::Error& e)
    : Error(Kind::BlockingTask, "Blocking task error", std::make_exception_ptr(e), facts_of(e)) {}

// Applies reconnect() to the inner facts, so failing to build an answer does not stop a redial.
Error::Error(const forward_response::Error& e)
    : Error(Kind::ForwardResponse, "Failed to generate response", std::make_exception_ptr(e), reconnect(facts_of(e))) {}

Error Error::heartbeat_timeout() { return Error(Kind::HeartbeatTimeout, "Heartbeat timeout", nullptr, {}); }

// Shares its text with connection::SendResponse, so only kind() tells the two apart reliably.
Error Error::join_send_response(std::exception_ptr join_error) {
  return Error(Kind::JoinSendResponse, "Failed to send response", std::move(join_error), {});
}

Error::Error(const connection::ReceiveRequest& e) : Error(Kind::ReceiveRequest, std::make_exception_ptr(e), facts_of(e)) {}

Error::Error(const request_queue::Error& e) : Error(Kind::RequestQueue, std::make_exception_ptr(e), facts_of(e)) {}

Error::Error(const connection::SendResponse& e) : Error(Kind::SendResponse, std::make_exception_ptr(e), facts_of(e)) {}

std::string_view Error::variant_name() const {
  static constexpr std::string_view kNames[] = {"BlockingTask", "ForwardResponse", "HeartbeatTimeout", "JoinSendResponse", "ReceiveRequest", "RequestQueue", "SendResponse"};
  return kNames[static_cast<int>(kind_)];
}

}  // namespace halvern::net::peer::error::mailbox
