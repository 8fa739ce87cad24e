// Errors of a connection's outbound request queue.
#pragma once

#include "lib/net/peer/error/channel_pool.hpp"

namespace halvern::net::peer::error::request_queue {

// "Failed to add request to send queue": the queue's receiving half is gone.
class SendRequest : public PeerError {
 public:
  SendRequest();

 private:
  std::string_view variant_name() const override;
};
// "Failed to add heartbeat to send queue": the queue's receiving half is gone.
class SendHeartbeat : public PeerError {
 public:
  SendHeartbeat();

 private:
  std::string_view variant_name() const override;
};

// What the queue's stream yields. `ChannelPool` is transparent; `PushPeerResponse` is "Failed to
// push peer response". Reconnecting: as the pool's error allows; after PushPeerResponse, yes.
class Error : public PeerError {
 public:
  enum class Kind { ChannelPool, PushPeerResponse };
  explicit Error(const channel_pool::Error& e);
  static Error push_peer_response();
  Kind kind() const noexcept { return kind_; }
  using PeerError::may_reconnect;

 private:
  std::string_view variant_name() const override;
  Error();
  Kind kind_;
};

}  // namespace halvern::net::peer::error::request_queue
