/*
 * Builds the errors of blocking work in two layers. Factories make a `TaskError` from a kind, a
 * text and a cause, and `Error` then wraps that task error or holds a join error instead. Causes
 * stay exception pointers and are not rethrown here.
 */
#include "lib/net/peer/error/blocking_task.hpp"

namespace halvern::net::peer::error::blocking_task {

TaskError TaskError::archive(std::exception_ptr archive_error) {
  return TaskError(Kind::Archive, "archive error", std::move(archive_error), {});
}

// The reason is used twice: its text ends the message, and a copy of it becomes the cause.
TaskError TaskError::peer_ban(const BanReason& reason) {
  // A peer that lied about its chain is not dialled again.
  return TaskError(Kind::PeerBan, "peer should be banned; " + reason.text(), std::make_exception_ptr(reason),
                   {.may_reconnect = false});
}

TaskError TaskError::read_txn(std::exception_ptr storage_error) {
  return TaskError(Kind::ReadTxn, std::move(storage_error));
}

// The null pointer means there is no cause to report.
TaskError TaskError::send_info() { return TaskError(Kind::SendInfo, "Failed to push info message", nullptr, {}); }

TaskError TaskError::send_request() {
  return TaskError(Kind::SendRequest, "Failed to add request to send queue", nullptr, {});
}

TaskError TaskError::state(std::exception_ptr state_error) {
  return TaskError(Kind::State, "state error", std::move(state_error), {});
}

Error::Error(std::exception_ptr join_error)
    : PeerError("Failed to execute blocking task to completion", std::move(join_error), {}), kind_(Kind::Join) {}

Error Error::join(std::exception_ptr join_error) { return Error(std::move(join_error)); }

// Facts are taken from `e`, not defaulted, so the wrapper keeps what the task error decided about
// reconnecting.
Error::Error(const TaskError& e) : PeerError(Transparent{}, std::make_exception_ptr(e), facts_of(e)), kind_(Kind::Task) {}

// The kind is the array index, so names must keep the enum's order: `PeerBan` is 1 and picks the
// second entry.
std::string_view TaskError::variant_name() const {
  static constexpr std::string_view kNames[] = {"Archive", "PeerBan", "ReadTxn", "SendInfo", "SendRequest", "State"};
  return kNames[static_cast<int>(kind_)];
}

std::string_view Error::variant_name() const {
  static constexpr std::string_view kNames[] = {"Join", "Task"};
  return kNames[static_cast<int>(kind_)];
}

}  // namespace halvern::net::peer::error::blocking_task
