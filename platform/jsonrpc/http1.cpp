// HTTP/1.1 requests; a WebSocket upgrade is handed to websocket.cpp.

#include "platform/jsonrpc/deadline.hpp"
#include "platform/jsonrpc/http1_io.hpp"
#include "platform/jsonrpc/server_state.hpp"
#include "platform/jsonrpc/websocket.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <cctype>
#include <iterator>
#include <tuple>

namespace platform::jsonrpc::detail {
namespace {

namespace http = beast::http;
namespace websocket = beast::websocket;

constexpr std::size_t kMaxHttp1HeaderBytes = 64 * 1024;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

HttpRequest to_request(const http::request<http::string_body>& in) {
  HttpRequest request;
  request.method = std::string(in.method_string());
  request.target = std::string(in.target());
  // One more for an "x-request-id" a layer may add.
  request.headers.reserve(static_cast<std::size_t>(std::distance(in.begin(), in.end())) + 1);
  for (const auto& field : in) request.headers.add(lower(field.name_string()), std::string(field.value()));
  request.websocket_upgrade = websocket::is_upgrade(in);
  return request;
}

void copy_headers(const Headers& from, http::fields& to) {
  for (const auto& [name, value] : from.fields()) to.insert(name, value);
}

// Whether `ec` says the request's bytes are no valid HTTP/1.1 (as opposed to the peer leaving or
// the time running out): such a request is answered 400 before the connection closes.
bool is_malformed(const boost::system::error_code& ec) {
  static const http::error kMalformed[] = {
      http::error::bad_line_ending, http::error::bad_method,     http::error::bad_target,
      http::error::bad_version,     http::error::bad_field,      http::error::bad_value,
      http::error::bad_content_length, http::error::bad_transfer_encoding, http::error::bad_chunk,
      http::error::bad_chunk_extension, http::error::bad_obs_fold, http::error::multiple_content_length,
      http::error::unexpected_body};
  for (http::error e : kMalformed)
    if (ec == e) return true;
  return false;
}

// A refusal that ends the connection: `status` with a text body, then no keep-alive.
asio::awaitable<void> refuse(beast::tcp_stream& stream, Deadline& deadline, http::status status, std::string text,
                             std::chrono::milliseconds limit) {
  http::response<http::string_body> refused{status, 11};
  refused.set(http::field::content_type, "text/plain");
  refused.body() = std::move(text);
  refused.keep_alive(false);
  refused.prepare_payload();
  deadline.expires_after(limit);
  co_await write_response(stream, refused);
}

// Parses the body bytes that arrived with the header. Beast's read would take them too, but hands
// its result over through a post to the executor, which another thread of the run time may pick
// up: a call would then cross threads before it is dispatched.
boost::system::error_code parse_buffered(RequestParser& parser, beast::flat_buffer& buffer) {
  boost::system::error_code ec;
  parser.eager(true);
  if (buffer.size() == 0) return ec;
  buffer.consume(parser.put(buffer.data(), ec));
  if (ec == http::error::need_more) ec = {};
  return ec;
}

}  // namespace

asio::awaitable<void> serve_http1(std::shared_ptr<ServerState> state, std::shared_ptr<Connection> connection,
                                  beast::tcp_stream stream, beast::flat_buffer buffer) {
  // Time-outs are kept by one lazily re-armed timer rather than by the stream per operation.
  stream.expires_never();
  std::optional<Deadline> deadline;
  deadline.emplace(connection->strand, [&stream] {
    boost::system::error_code ignored;
    stream.socket().close(ignored);
  });
  std::optional<StopHook> hook;
  hook.emplace(*connection, [&stream, &connection] {
    if (!connection->busy) stream.cancel();
  });
  const Settings& settings = state->settings;
  while (!connection->stopping) {
    connection->busy = false;
    RequestParser parser;
    parser.body_limit(settings.max_request_body);
    parser.header_limit(kMaxHttp1HeaderBytes);
    deadline->expires_after(settings.idle_timeout);
    auto [ec, n] = co_await read_header(stream, buffer, parser);
    if (!ec && !parser.is_done()) ec = parse_buffered(parser, buffer);
    if (!ec && !parser.is_done()) {
      // A client that waits for leave to send its body (as libcurl does for larger POSTs) gets it.
      if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        // No body and no length fields: the same bytes an empty_body response would give.
        http::response<http::string_body> proceed{http::status::continue_, 11};
        co_await write_response(stream, proceed);
      }
      deadline->expires_after(settings.idle_timeout);  // the body gets a time-out of its own
      std::tie(ec, n) = co_await read_rest(stream, buffer, parser);
    }
    if (ec == http::error::body_limit) {
      co_await refuse(stream, *deadline, http::status::payload_too_large, "Request body is too large\n",
                      settings.idle_timeout);
      break;
    }
    if (ec == http::error::header_limit) {
      co_await refuse(stream, *deadline, http::status::request_header_fields_too_large,
                      "Request header fields are too large\n", settings.idle_timeout);
      break;
    }
    if (is_malformed(ec)) {
      co_await refuse(stream, *deadline, http::status::bad_request, "Malformed request\n", settings.idle_timeout);
      break;
    }
    if (ec) break;  // closed, timed out, cancelled by a stop, or not HTTP
    deadline->expires_never();
    connection->busy = true;
    http::request<http::string_body> in = parser.release();
    HttpRequest request = to_request(in);
    request.body = std::move(in.body());
    HttpResponse response = co_await state->handle(request);
    if (response.status == 101 && request.websocket_upgrade) {
      hook.reset();
      deadline.reset();
      co_await serve_websocket(state, connection, std::move(stream), std::move(buffer), std::move(in),
                               std::move(response), request.context.request_id());
      co_return;
    }
    http::response<http::string_body> out{static_cast<http::status>(response.status), in.version()};
    copy_headers(response.headers, out);
    out.body() = std::move(response.body);
    out.keep_alive(in.keep_alive() && !connection->stopping && !request.context.stop_requested());
    out.prepare_payload();
    deadline->expires_after(settings.idle_timeout);
    auto [write_ec, written] = co_await write_response(stream, out);
    if (request.context.stop_requested()) state->stop();
    if (write_ec || !out.keep_alive()) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace platform::jsonrpc::detail
