/*
 * Describes why an answer to a peer's request could not be built, separating a task that did not
 * finish (Join) from one that ran and reported a failure (Task). A TaskError is wrapped
 * transparently, so its text becomes that of Error.
 */
#include "lib/net/peer/error/forward_response.hpp"

namespace halvern::net::peer::error::forward_response {

TaskError TaskError::archive(std::exception_ptr archive_error) {
  return TaskError(Kind::Archive, "archive error", std::move(archive_error));
}

TaskError TaskError::encoding(std::exception_ptr encode_error) {
  return TaskError(Kind::Encoding, "failed to encode response", std::move(encode_error));
}

// Uses the constructor without a text, so the storage error speaks for itself, unlike the two
// factories above.
TaskError TaskError::read_txn(std::exception_ptr storage_error) { return TaskError(Kind::ReadTxn, std::move(storage_error)); }

Error::Error(std::exception_ptr join_error)
    : PeerError("Failed to execute task to completion", std::move(join_error), {}), kind_(Kind::Join) {}

Error Error::join(std::exception_ptr join_error) { return Error(std::move(join_error)); }

// TaskError's constructors set default facts, and those pass through here unchanged.
Error::Error(const TaskError& e) : PeerError(Transparent{}, std::make_exception_ptr(e), facts_of(e)), kind_(Kind::Task) {}

std::string_view TaskError::variant_name() const {
  static constexpr std::string_view kNames[] = {"Archive", "Encoding", "ReadTxn"};
  return kNames[static_cast<int>(kind_)];
}

std::string_view Error::variant_name() const {
  static constexpr std::string_view kNames[] = {"Join", "Task"};
  return kNames[static_cast<int>(kind_)];
}

}  // namespace halvern::net::peer::error::forward_response
