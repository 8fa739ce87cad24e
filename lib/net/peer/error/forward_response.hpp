// Errors of building an answer to a peer's request on a blocking thread.
#pragma once

#include "lib/net/peer/error/peer_error.hpp"

namespace halvern::net::peer::error::forward_response {

class TaskError : public PeerError {
 public:
  enum class Kind {
    Archive,   // "archive error"
    Encoding,  // "failed to encode response"
    ReadTxn,   // transparent over the storage error
  };
  static TaskError archive(std::exception_ptr archive_error);
  static TaskError encoding(std::exception_ptr encode_error);
  static TaskError read_txn(std::exception_ptr storage_error);
  Kind kind() const noexcept { return kind_; }

 private:
  std::string_view variant_name() const override;
  TaskError(Kind kind, std::string text, std::exception_ptr payload)
      : PeerError(std::move(text), std::move(payload), {}), kind_(kind) {}
  TaskError(Kind kind, std::exception_ptr payload) : PeerError(Transparent{}, std::move(payload), {}), kind_(kind) {}
  Kind kind_;
};

// `Join`: "Failed to execute task to completion", the join error as cause; `Task`: transparent.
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

}  // namespace halvern::net::peer::error::forward_response
