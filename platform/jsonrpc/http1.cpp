// HTTP/1.1 requests, and the WebSockets opened by them.
// g++ 12 mistakes Asio's recycling allocator for coroutine frames (aligned_alloc paired with the
// frame's own operator delete) for a mismatch when a coroutine takes move-only parameters.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "platform/jsonrpc/server_state.hpp"
#include "platform/log/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cctype>
#include <tuple>

namespace platform::jsonrpc::detail {
namespace {

namespace http = beast::http;
namespace websocket = beast::websocket;

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kWsReadChunk = 64 * 1024;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

HttpRequest to_request(const http::request<http::string_body>& in) {
  HttpRequest request;
  request.method = std::string(in.method_string());
  request.target = std::string(in.target());
  for (const auto& field : in) request.headers.add(lower(field.name_string()), std::string(field.value()));
  request.websocket_upgrade = websocket::is_upgrade(in);
  return request;
}

void copy_headers(const Headers& from, http::fields& to) {
  for (const auto& [name, value] : from.fields()) to.insert(name, value);
}

// One WebSocket: each text or binary message is one call or batch, answered in order.
asio::awaitable<void> serve_websocket(std::shared_ptr<ServerState> state, std::shared_ptr<Connection> connection,
                                      beast::tcp_stream stream, beast::flat_buffer buffer,
                                      http::request<http::string_body> upgrade, HttpResponse accepted,
                                      std::string request_id) {
  websocket::stream<beast::tcp_stream> ws(std::move(stream));
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  // Messages are measured here, so one above the limit is answered rather than ending the socket.
  ws.read_message_max(0);
  ws.set_option(websocket::stream_base::decorator([headers = accepted.headers](websocket::response_type& res) {
    for (const auto& [name, value] : headers.fields()) res.set(name, value);
  }));
  StopHook hook(*connection, [&ws, &connection] {
    if (!connection->busy) beast::get_lowest_layer(ws).cancel();
  });
  // The upgrade request has been read already; Beast completes the handshake from it.
  auto [accept_ec] = co_await ws.async_accept(upgrade, asio::as_tuple(asio::use_awaitable));
  if (accept_ec) co_return;
  buffer.clear();
  while (!connection->stopping) {
    connection->busy = false;
    std::string body;
    bool too_big = false;
    do {
      auto [ec, n] = co_await ws.async_read_some(buffer, kWsReadChunk, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      connection->busy = true;
      if (!too_big && body.size() + buffer.size() > state->settings.max_request_body) {
        too_big = true;  // the rest of the message is read and dropped
        body = std::string();
      }
      if (!too_big) body += beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
    } while (!ws.is_message_done());
    RequestContext context(request_id);
    std::optional<std::string> answer;
    if (too_big) {
      answer.emplace();
      append_error_response(*answer, "null", ErrorObject::oversized_request(state->settings.max_request_body));
    } else {
      answer = co_await state->service->process(body, context);
    }
    if (answer) {
      ws.text(true);
      auto [write_ec, written] = co_await ws.async_write(asio::buffer(*answer), asio::as_tuple(asio::use_awaitable));
      if (write_ec) co_return;
    }
    if (context.stop_requested()) state->stop();
  }
  connection->busy = false;
  auto [close_ec] = co_await ws.async_close(websocket::close_code::going_away, asio::as_tuple(asio::use_awaitable));
  (void)close_ec;
}

}  // namespace

asio::awaitable<void> serve_http1(std::shared_ptr<ServerState> state, std::shared_ptr<Connection> connection,
                                  beast::tcp_stream stream, beast::flat_buffer buffer) {
  std::optional<StopHook> hook;
  hook.emplace(*connection, [&stream, &connection] {
    if (!connection->busy) stream.cancel();
  });
  const Settings& settings = state->settings;
  while (!connection->stopping) {
    connection->busy = false;
    http::request_parser<http::string_body> parser;
    parser.body_limit(settings.max_request_body);
    parser.header_limit(kMaxHeaderBytes);
    stream.expires_after(settings.idle_timeout);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (!ec && !parser.is_done()) {
      // A client that waits for leave to send its body (as libcurl does for larger POSTs) gets it.
      if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        http::response<http::empty_body> proceed{http::status::continue_, 11};
        co_await http::async_write(stream, proceed, asio::as_tuple(asio::use_awaitable));
      }
      stream.expires_after(settings.idle_timeout);  // the body gets a time-out of its own
      std::tie(ec, n) = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    }
    if (ec == http::error::body_limit) {
      http::response<http::string_body> refused{http::status::payload_too_large, 11};
      refused.set(http::field::content_type, "text/plain");
      refused.body() = "Request body is too large\n";
      refused.keep_alive(false);
      refused.prepare_payload();
      stream.expires_after(settings.idle_timeout);
      co_await http::async_write(stream, refused, asio::as_tuple(asio::use_awaitable));
      break;
    }
    if (ec) break;  // closed, timed out, cancelled by a stop, or not HTTP
    connection->busy = true;
    http::request<http::string_body> in = parser.release();
    HttpRequest request = to_request(in);
    request.body = std::move(in.body());
    HttpResponse response = co_await state->handle(request);
    if (response.status == 101 && request.websocket_upgrade) {
      hook.reset();
      co_await serve_websocket(state, connection, std::move(stream), std::move(buffer), std::move(in),
                               std::move(response), request.context.request_id());
      co_return;
    }
    http::response<http::string_body> out{static_cast<http::status>(response.status), in.version()};
    copy_headers(response.headers, out);
    out.body() = std::move(response.body);
    out.keep_alive(in.keep_alive() && !connection->stopping && !request.context.stop_requested());
    out.prepare_payload();
    stream.expires_after(settings.idle_timeout);
    auto [write_ec, written] = co_await http::async_write(stream, out, asio::as_tuple(asio::use_awaitable));
    if (request.context.stop_requested()) state->stop();
    if (write_ec || !out.keep_alive()) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace platform::jsonrpc::detail
