// Inside the server: a server-side WebSocket over a TCP stream. Beast's WebSocket stream and its
// composed operations are the costly templates to compile: the session's own coroutine
// (websocket.cpp) sees none of them, and they are compiled once, spread over websocket_io.cpp
// (set-up, handshake, close) and websocket_messages.cpp (reading and writing messages).
#pragma once

#include "platform/jsonrpc/http.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <tuple>

namespace platform::jsonrpc::detail {

class WebSocket {
 public:
  using IoResult = std::tuple<boost::system::error_code, std::size_t>;

  // Takes over `stream` (its time-out is dropped: the WebSocket's own time-outs apply instead:
  // Beast's suggested server time-outs, with a ping after half of `idle_timeout` without traffic
  // and the end of a peer that sends nothing, not even the pong, within `idle_timeout`).
  // Messages are not limited here; the handshake's answer carries `headers`.
  WebSocket(boost::beast::tcp_stream stream, Headers headers, std::chrono::milliseconds idle_timeout);
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;
  ~WebSocket();

  // Completes the handshake of `upgrade`, a request read already.
  boost::asio::awaitable<boost::system::error_code> accept(
      const boost::beast::http::request<boost::beast::http::string_body>& upgrade);
  // Reads at most `limit` bytes of the current message into `buffer`.
  boost::asio::awaitable<IoResult> read_some(boost::beast::flat_buffer& buffer, std::size_t limit);
  // The last read ended a message.
  bool is_message_done() const;
  // Writes `text` as one text message.
  boost::asio::awaitable<IoResult> write_text(const std::string& text);
  // Sends a close frame ("going away") and waits for the peer's.
  boost::asio::awaitable<boost::system::error_code> close_going_away();
  // Cancels pending operations on the socket.
  void cancel();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::jsonrpc::detail
