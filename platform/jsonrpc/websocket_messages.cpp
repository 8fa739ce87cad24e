// The WebSocket's messages, read and written (see websocket_io.cpp for the rest).

#include "platform/jsonrpc/websocket_io.hpp"

#include "platform/jsonrpc/websocket_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform::jsonrpc::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;

// `limit` bounds one read, not the message, so a long message takes several calls until
// `is_message_done`. The tuple returns a failure as an error code instead of throwing it.
asio::awaitable<WebSocket::IoResult> WebSocket::read_some(beast::flat_buffer& buffer, std::size_t limit) {
  co_return co_await impl_->ws.async_read_some(buffer, limit, asio::as_tuple(asio::use_awaitable));
}

bool WebSocket::is_message_done() const { return impl_->ws.is_message_done(); }

asio::awaitable<WebSocket::IoResult> WebSocket::write_text(const std::string& text) {
  impl_->ws.text(true);
  // The buffer only refers to `text`, which must live until this await ends.
  co_return co_await impl_->ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
}

}  // namespace platform::jsonrpc::detail
