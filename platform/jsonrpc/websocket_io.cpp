// The WebSocket's set-up, handshake and close; its messages are read and written in
// websocket_messages.cpp.

#include "platform/jsonrpc/websocket_io.hpp"

#include "platform/jsonrpc/websocket_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform::jsonrpc::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

WebSocket::WebSocket(beast::tcp_stream stream, Headers headers, std::chrono::milliseconds idle_timeout)
    : impl_(std::make_unique<Impl>(std::move(stream))) {
  auto& ws = impl_->ws;
  beast::get_lowest_layer(ws).expires_never();
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  // Also the wait for the peer's answer to our close frame: a stop does not wait long for a
  // peer that never answers it.
  timeouts.handshake_timeout = std::chrono::seconds(2);
  timeouts.idle_timeout = idle_timeout;
  timeouts.keep_alive_pings = true;
  ws.set_option(timeouts);
  ws.read_message_max(0);
  ws.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::response_type& res) {
    for (const auto& [name, value] : headers.fields()) res.set(name, value);
  }));
}

WebSocket::~WebSocket() = default;

asio::awaitable<boost::system::error_code> WebSocket::accept(const http::request<http::string_body>& upgrade) {
  auto [ec] = co_await impl_->ws.async_accept(upgrade, asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

asio::awaitable<boost::system::error_code> WebSocket::close_going_away() {
  auto [ec] = co_await impl_->ws.async_close(websocket::close_code::going_away, asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

void WebSocket::cancel() { beast::get_lowest_layer(impl_->ws).cancel(); }

}  // namespace platform::jsonrpc::detail
