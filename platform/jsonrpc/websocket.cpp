#include "platform/jsonrpc/websocket.hpp"

#include "platform/jsonrpc/websocket_io.hpp"

#include "platform/async/task.hpp"

#include <boost/beast/core/buffers_to_string.hpp>

#include <optional>

namespace platform::jsonrpc::detail {
namespace {

constexpr std::size_t kWsReadChunk = 64 * 1024;

}  // namespace

asio::awaitable<void> serve_websocket(std::shared_ptr<ServerState> state, std::shared_ptr<Connection> connection,
                                      beast::tcp_stream stream, beast::flat_buffer buffer,
                                      beast::http::request<beast::http::string_body> upgrade, HttpResponse accepted,
                                      std::string request_id) {
  // Messages are measured here, so one above the limit is answered rather than ending the socket.
  WebSocket ws(std::move(stream), std::move(accepted.headers), state->settings.idle_timeout);
  // A stop while the socket waits for the next message sends the close frame ("going away") at
  // once; the pending read then ends with the peer's answer to it.
  std::optional<platform::async::JoinHandle<boost::system::error_code>> closing;
  StopHook hook(*connection, [&ws, &connection, &closing] {
    if (!connection->busy && !closing) closing.emplace(platform::async::spawn(connection->strand, ws.close_going_away()));
  });
  // The upgrade request has been read already; Beast completes the handshake from it.
  if (co_await ws.accept(upgrade)) co_return;
  buffer.clear();
  bool ended = false;  // the peer closed or the socket failed
  while (!connection->stopping && !ended) {
    connection->busy = false;
    std::string body;
    bool too_big = false;
    do {
      auto [ec, n] = co_await ws.read_some(buffer, kWsReadChunk);
      if (ec) {
        ended = true;
        break;
      }
      connection->busy = true;
      if (!too_big && body.size() + buffer.size() > state->settings.max_request_body) {
        too_big = true;  // the rest of the message is read and dropped
        body = std::string();
      }
      if (!too_big) body += beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
    } while (!ws.is_message_done());
    if (ended) break;
    RequestContext context(request_id);
    std::optional<std::string> answer;
    if (too_big) {
      answer.emplace();
      append_error_response(*answer, "null", ErrorObject::oversized_request(state->settings.max_request_body));
    } else {
      answer = co_await state->service->process(body, context);
    }
    if (answer) {
      auto [write_ec, written] = co_await ws.write_text(*answer);
      if (write_ec) {
        ended = true;
        break;
      }
    }
    if (context.stop_requested()) state->stop();
  }
  connection->busy = false;
  if (closing) {
    (void)co_await closing->join();
  } else if (!ended) {
    co_await ws.close_going_away();
  }
}

}  // namespace platform::jsonrpc::detail
