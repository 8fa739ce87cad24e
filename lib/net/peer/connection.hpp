// One peer's QUIC connection and the single-message exchanges on it.
//
// Every exchange has a bidirectional stream of its own: the requester writes the network magic
// and one message, finishes, and reads the answer to the stream's end; the responder reads the
// request to its end before it answers. Every wait on the peer is bounded: reads by their byte
// limit and time-out, opening a stream and writing by the same time-out formula, so a peer that
// grants no credit cannot hold a send permit for ever.
//
// Trace lines go to target "halvern::net::peer" with the QUIC stream id in `send_id`/`recv_id`.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "lib/net/peer/link.hpp"
#include "platform/async/time.hpp"
#include "platform/quic/endpoint.hpp"

namespace halvern::net::peer {

// The time allowed for an answer of at most `limit` bytes: limit / 65,536 + 5 whole seconds.
std::chrono::seconds response_read_timeout(uint64_t limit);

// A request a peer sent us, with the stream on which to answer it.
struct InboundRequest {
  RequestMessage message;
  platform::quic::SendStream send;
};

// Copies share the QUIC connection; dropping the last handle lets the QUIC stack close it.
class Connection final : public Link {
 public:
  // `magic`: the network magic this node sends and expects. `clock` bounds the answer reads.
  Connection(platform::quic::Connection quic, uint32_t magic,
             std::shared_ptr<platform::async::Clock> clock = platform::async::steady_clock());

  // The peer's socket address.
  platform::quic::SocketAddress addr() const { return quic_.remote_address(); }
  uint32_t magic() const noexcept { return magic_; }

  // Opens a stream, writes the magic and `request`, finishes, then reads the answer within the
  // request's limit and `response_read_timeout` of it. Throws error::connection::SendRequest
  // when sending failed; a failed read is returned.
  boost::asio::awaitable<ReceiveResult> send_request(const Request& request) override;
  // Opens a stream, writes the magic and the heartbeat and finishes; nothing is read back.
  // Throws error::connection::SendHeartbeat.
  boost::asio::awaitable<void> send_heartbeat(const PeerState& state) override;
  // Reads one answer of at most `limit` bytes after the magic from `recv`. Unbounded in time
  // (the caller bounds it). Throws error::connection::Receive.
  boost::asio::awaitable<ResponseMessage> receive_response(platform::quic::RecvStream& recv, uint64_t limit);
  // Waits for the peer's next stream and reads one request of at most kMaxRequestSize bytes
  // from it. Unbounded in time (the caller bounds it). Throws error::connection::ReceiveRequest.
  boost::asio::awaitable<InboundRequest> receive_request();
  // Writes the magic and `response` on `send`, then finishes it. Throws
  // error::connection::SendResponse.
  boost::asio::awaitable<void> send_response(platform::quic::SendStream send, const ResponseMessage& response);
  // Writes the magic and an answer encoded ahead (encode_response_body), finishes, and waits
  // until the peer has acknowledged it all; each step within the answer's time-out. Throws
  // platform::quic::WriteError.
  boost::asio::awaitable<void> send_serialized_response(platform::quic::SendStream send, Bytes body);

 private:
  // Opens a stream within `limit` and traces `what` with `field` = `debug_form` and its id.
  // Throws error::connection::Send.
  boost::asio::awaitable<platform::quic::BiStream> open(std::chrono::seconds limit, std::string_view what,
                                                       std::string_view field, std::string debug_form);
  // Writes `buffer` within `limit` and finishes the stream. Throws error::connection::Send.
  static boost::asio::awaitable<void> write_and_finish(platform::quic::SendStream& send, const Bytes& buffer,
                                                       std::chrono::seconds limit);

  platform::quic::Connection quic_;
  uint32_t magic_;
  std::shared_ptr<platform::async::Clock> clock_;
};

}  // namespace halvern::net::peer
