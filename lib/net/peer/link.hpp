// What the channel pool needs of a peer connection: sending one request and reading its
// answer, and sending one heartbeat. The QUIC connection provides both; each call runs on a
// stream of its own, so calls may overlap.
#pragma once

#include <variant>

#include <boost/asio/awaitable.hpp>

#include "lib/net/peer/error/connection.hpp"
#include "lib/net/peer/message.hpp"

namespace halvern::net::peer {

// The answer to a request that was sent completely, or why none was read.
using ReceiveResult = std::variant<ResponseMessage, error::connection::ReceiveResponse>;

class Link {
 public:
  virtual ~Link() = default;
  // Sends `request` and reads its answer within the request's limits. Throws
  // error::connection::SendRequest when the request could not be sent.
  virtual boost::asio::awaitable<ReceiveResult> send_request(const Request& request) = 0;
  // Sends a heartbeat; nothing is read back. Throws error::connection::SendHeartbeat.
  virtual boost::asio::awaitable<void> send_heartbeat(const PeerState& state) = 0;
};

}  // namespace halvern::net::peer
