// Inside the server: one WebSocket opened by an HTTP/1.1 upgrade request.
#pragma once

#include "platform/jsonrpc/server_state.hpp"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <string>

namespace platform::jsonrpc::detail {

// Serves the WebSocket that `upgrade` (read already, with `buffer` holding any bytes after it)
// asked for and the service allowed with `accepted`: each text or binary message is one call or
// batch, answered in order, until the peer closes or the server stops.
asio::awaitable<void> serve_websocket(std::shared_ptr<ServerState> state, std::shared_ptr<Connection> connection,
                                      beast::tcp_stream stream, beast::flat_buffer buffer,
                                      beast::http::request<beast::http::string_body> upgrade, HttpResponse accepted,
                                      std::string request_id);

}  // namespace platform::jsonrpc::detail
