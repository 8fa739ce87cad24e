/*
 * Wraps the failures of starting and of finishing a send task in successive PeerError layers that
 * carry the reconnect facts upward. A spawn failure passes through SpawnTask into Error; a failed
 * send, or a send task that died, passes through SendMessage into Error. Each transparent
 * constructor copies the error it is given into an exception_ptr and records in kind_ which
 * overload was used, so the layer adds no text of its own.
 */
#include "lib/net/peer/error/channel_pool.hpp"

namespace halvern::net::peer::error::channel_pool {

SpawnHeartbeatTask::SpawnHeartbeatTask()
    : PeerError("Failed to spawn task to send heartbeat message: receiver dropped", nullptr, {}) {}

SpawnRequestTask::SpawnRequestTask()
    : PeerError("Failed to spawn task to send request message: receiver dropped", nullptr, {}) {}

SpawnTask::SpawnTask(const SpawnHeartbeatTask& e)
    : PeerError(Transparent{}, std::make_exception_ptr(e), {}), kind_(Kind::Heartbeat) {}

SpawnTask::SpawnTask(const SpawnRequestTask& e)
    : PeerError(Transparent{}, std::make_exception_ptr(e), {}), kind_(Kind::Request) {}

Task::Task(Kind kind, std::string text, std::exception_ptr join_error)
    : PeerError(std::move(text), std::move(join_error), {}), kind_(kind) {}

Task Task::heartbeat(std::exception_ptr join_error) {
  return Task(Kind::Heartbeat, "Send heartbeat task error", std::move(join_error));
}

Task Task::request(std::exception_ptr join_error) {
  return Task(Kind::Request, "Send request task error", std::move(join_error));
}

SendMessage::SendMessage(const connection::SendMessage& e)
    : PeerError(Transparent{}, std::make_exception_ptr(e), facts_of(e)), kind_(Kind::Connection) {}

// The connection overload hands on the inner facts unchanged, while here reconnect() is applied so
// that a panicked or cancelled task still lets the net task redial.
SendMessage::SendMessage(const Task& e)
    : PeerError(Transparent{}, std::make_exception_ptr(e), reconnect(facts_of(e))), kind_(Kind::Task) {}

Error::Error(const channel_pool::SendMessage& e)
    : PeerError(Transparent{}, std::make_exception_ptr(e), facts_of(e)), kind_(Kind::SendMessage) {}

Error::Error(const channel_pool::SpawnTask& e)
    : PeerError(Transparent{}, std::make_exception_ptr(e), reconnect(facts_of(e))), kind_(Kind::SpawnTask) {}

std::string_view SpawnHeartbeatTask::variant_name() const { return "SpawnHeartbeatTask"; }

std::string_view SpawnRequestTask::variant_name() const { return "SpawnRequestTask"; }

std::string_view SpawnTask::variant_name() const {
  // Indexed by the numeric value of Kind, so the names must stay in enumerator order: Heartbeat is
  // 0 and Request is 1.
  static constexpr std::string_view kNames[] = {"Heartbeat", "Request"};
  return kNames[static_cast<int>(kind_)];
}

std::string_view Task::variant_name() const {
  static constexpr std::string_view kNames[] = {"Heartbeat", "Request"};
  return kNames[static_cast<int>(kind_)];
}

std::string_view SendMessage::variant_name() const {
  static constexpr std::string_view kNames[] = {"Connection", "Task"};
  return kNames[static_cast<int>(kind_)];
}

std::string_view Error::variant_name() const {
  static constexpr std::string_view kNames[] = {"SendMessage", "SpawnTask"};
  return kNames[static_cast<int>(kind_)];
}

}  // namespace halvern::net::peer::error::channel_pool
