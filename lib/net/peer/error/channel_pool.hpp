// Errors of the channel pool: starting a send task, and what a finished send task reports.
#pragma once

#include "lib/net/peer/error/connection.hpp"

namespace halvern::net::peer::error::channel_pool {

// "Failed to spawn task to send heartbeat message: receiver dropped"
class SpawnHeartbeatTask : public PeerError {
 public:
  SpawnHeartbeatTask();

 private:
  std::string_view variant_name() const override;
};
// "Failed to spawn task to send request message: receiver dropped"
class SpawnRequestTask : public PeerError {
 public:
  SpawnRequestTask();

 private:
  std::string_view variant_name() const override;
};

// Transparent over the heartbeat's or request's spawn failure.
class SpawnTask : public PeerError {
 public:
  enum class Kind { Heartbeat, Request };
  explicit SpawnTask(const SpawnHeartbeatTask& e);
  explicit SpawnTask(const SpawnRequestTask& e);
  Kind kind() const noexcept { return kind_; }

 private:
  std::string_view variant_name() const override;
  Kind kind_;
};

// A send task that panicked or was cancelled: "Send heartbeat task error" or "Send request task
// error", the join error as its cause.
class Task : public PeerError {
 public:
  enum class Kind { Heartbeat, Request };
  static Task heartbeat(std::exception_ptr join_error);
  static Task request(std::exception_ptr join_error);
  Kind kind() const noexcept { return kind_; }

 private:
  std::string_view variant_name() const override;
  Task(Kind kind, std::string text, std::exception_ptr join_error);
  Kind kind_;
};

// A send task's failure; transparent. Reconnecting: as the connection's error allows; after a
// failed task, yes.
class SendMessage : public PeerError {
 public:
  enum class Kind { Connection, Task };
  explicit SendMessage(const connection::SendMessage& e);
  explicit SendMessage(const Task& e);
  Kind kind() const noexcept { return kind_; }
  using PeerError::may_reconnect;

 private:
  std::string_view variant_name() const override;
  Kind kind_;
};

// Everything the pool reports; transparent. Reconnecting: as a send failure allows; after a
// spawn failure, yes.
class Error : public PeerError {
 public:
  enum class Kind { SendMessage, SpawnTask };
  explicit Error(const channel_pool::SendMessage& e);
  explicit Error(const channel_pool::SpawnTask& e);
  Kind kind() const noexcept { return kind_; }
  using PeerError::may_reconnect;

 private:
  std::string_view variant_name() const override;
  Kind kind_;
};

}  // namespace halvern::net::peer::error::channel_pool
