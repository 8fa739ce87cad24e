// Errors of the work a connection runs on blocking threads (judging peer states, building
// requests). Lower errors of other modules (archive, chain state, storage, join) are held as
// causes without being looked into.
#pragma once

#include "lib/net/peer/ban_reason.hpp"
#include "lib/net/peer/error/peer_error.hpp"

namespace halvern::net::peer::error::blocking_task {

class TaskError : public PeerError {
 public:
  enum class Kind {
    Archive,      // "archive error"
    PeerBan,      // "peer should be banned; {}"
    ReadTxn,      // transparent over the storage error
    SendInfo,     // "Failed to push info message"
    SendRequest,  // "Failed to add request to send queue"
    State,        // "state error"
  };
  static TaskError archive(std::exception_ptr archive_error);
  static TaskError peer_ban(const BanReason& reason);
  static TaskError read_txn(std::exception_ptr storage_error);
  static TaskError send_info();
  static TaskError send_request();
  static TaskError state(std::exception_ptr state_error);
  Kind kind() const noexcept { return kind_; }

 private:
  std::string_view variant_name() const override;
  TaskError(Kind kind, std::string text, std::exception_ptr payload, Facts facts)
      : PeerError(std::move(text), std::move(payload), facts), kind_(kind) {}
  TaskError(Kind kind, std::exception_ptr payload) : PeerError(Transparent{}, std::move(payload), {}), kind_(kind) {}
  Kind kind_;
};

// `Join`: "Failed to execute blocking task to completion", the join error as cause; `Task`:
// transparent over the task's own error.
class Error : public PeerError {
 public:
  enum class Kind { Join, Task };
  static Error join(std::exception_ptr join_error);
  explicit Error(const TaskError& e);
  Kind kind() const noexcept { return kind_; }

 private:
  std::string_view variant_name() const override;
  explicit Error(std::exception_ptr join_error);
  Kind kind_;
};

}  // namespace halvern::net::peer::error::blocking_task
