/*
 * Each coroutine forwards to one Beast operation and returns its outcome as an error code and byte
 * count, because as_tuple makes a failed read or write return instead of throwing. For one
 * request, read_header and read_rest need the same buffer and parser, since bytes received past
 * the header wait in the buffer.
 */
#include "platform/jsonrpc/http1_io.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace platform::jsonrpc::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

asio::awaitable<IoResult> read_header(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser) {
  co_return co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<IoResult> read_rest(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser) {
  co_return co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<IoResult> write_response(beast::tcp_stream& stream, http::response<http::string_body>& response) {
  co_return co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
}

}  // namespace platform::jsonrpc::detail
