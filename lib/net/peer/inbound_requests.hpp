// The inbound-request source of a connection's mailbox: the requests a peer sends us, one
// stream after another.
//
// Each wait for the next request is bounded (5 s by default); a peer that sends nothing for
// that long — not even a heartbeat — ends the source with "Heartbeat timeout". Requests pass
// through a rate limiter of their own: before the next stream is read, the cost of the one
// before is charged, waiting as long as the limiter says, so a flooding peer is throttled by
// QUIC flow control instead of being served at full speed. That wait does not count against
// the time-out.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <variant>

#include "lib/net/peer/connection.hpp"
#include "lib/net/peer/error/mailbox.hpp"
#include "lib/net/peer/rate_limiter.hpp"

namespace halvern::net::peer::mailbox {

inline constexpr platform::async::Duration kInboundWait = std::chrono::seconds(5);

using InboundItem = std::variant<InboundRequest, error::mailbox::Error>;

class InboundRequests {
 public:
  // `received` is set (and never cleared) on every request read; `clock` runs the time-out
  // and `limiter` (which may share it).
  InboundRequests(Connection connection, std::shared_ptr<RateLimiter> limiter,
                  std::shared_ptr<std::atomic<bool>> received, std::shared_ptr<platform::async::Clock> clock,
                  platform::async::Duration wait = kInboundWait);

  // The next request, or the error after which the source ends (HeartbeatTimeout,
  // ReceiveRequest); nothing once it has ended. One caller at a time.
  boost::asio::awaitable<std::optional<InboundItem>> next();

 private:
  Connection connection_;
  std::shared_ptr<RateLimiter> limiter_;
  std::shared_ptr<std::atomic<bool>> received_;
  std::shared_ptr<platform::async::Clock> clock_;
  platform::async::Duration wait_;
  uint32_t owed_ = 0;  // the cost of the last request delivered, charged before the next read
  bool ended_ = false;
};

}  // namespace halvern::net::peer::mailbox
