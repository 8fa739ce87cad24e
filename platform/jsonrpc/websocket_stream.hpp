// Inside the server: the Beast WebSocket stream behind detail::WebSocket, shared by the two units
// that compile its operations (websocket_io.cpp: handshake and close; websocket_messages.cpp:
// reading and writing messages), so neither instantiates all of them.
#pragma once

#include "platform/jsonrpc/websocket_io.hpp"

#include <boost/beast/websocket/stream.hpp>

namespace platform::jsonrpc::detail {

struct WebSocket::Impl {
  explicit Impl(boost::beast::tcp_stream stream) : ws(std::move(stream)) {}
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
};

}  // namespace platform::jsonrpc::detail
