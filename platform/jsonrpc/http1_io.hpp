// Inside the server: the Beast HTTP/1.1 operations the session awaits, each compiled once in
// http1_io.cpp. Beast's composed operations are the costly templates to compile; keeping them
// apart from the session's own coroutine keeps each translation unit small.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <tuple>

namespace platform::jsonrpc::detail {

using IoResult = std::tuple<boost::system::error_code, std::size_t>;
using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// http::async_read_header: reads the request's header into `parser`.
boost::asio::awaitable<IoResult> read_header(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
                                             RequestParser& parser);
// http::async_read: reads the rest of the request (its body) into `parser`.
boost::asio::awaitable<IoResult> read_rest(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
                                           RequestParser& parser);
// http::async_write of a whole response (one body type only: each costs a write operation).
boost::asio::awaitable<IoResult> write_response(
    boost::beast::tcp_stream& stream, boost::beast::http::response<boost::beast::http::string_body>& response);

}  // namespace platform::jsonrpc::detail
