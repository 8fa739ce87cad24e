// Inside the server: the state a listener shares with its connections, and the transports that
// serve one connection. Not for users of the library (it pulls in Asio and Beast).
#pragma once

#include "platform/async/channel.hpp"
#include "platform/async/sync.hpp"
#include "platform/async/task.hpp"
#include "platform/jsonrpc/server.hpp"
#include "platform/jsonrpc/service.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace platform::jsonrpc::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// What the server needs to reach a running connection. Touched only on the connection's strand.
struct Connection {
  explicit Connection(asio::any_io_executor s) : strand(std::move(s)) {}
  asio::any_io_executor strand;
  // A call is being answered.
  bool busy = false;
  // The server is stopping: finish what runs, then close.
  bool stopping = false;
  // Run on the strand when the server stops (for example: cancel a pending idle read).
  std::function<void()> on_stop;
};

// Clears a connection's stop hook when the transport that set it ends (on the strand).
class StopHook {
 public:
  StopHook(Connection& connection, std::function<void()> hook) : connection_(connection) {
    connection_.on_stop = std::move(hook);
  }
  StopHook(const StopHook&) = delete;
  StopHook& operator=(const StopHook&) = delete;
  ~StopHook() { connection_.on_stop = nullptr; }

 private:
  Connection& connection_;
};

struct ServerState {
  ServerState(asio::any_io_executor executor, Settings settings);

  asio::any_io_executor executor;
  tcp::acceptor acceptor;
  Settings settings;
  bool loopback = false;  // the listener's address is a loopback address
  std::optional<Service> service;
  // The layers in front of `serve`, linked once the service exists.
  std::optional<LayerStack> stack;
  platform::async::Semaphore slots;
  platform::async::WatchSender changed;  // notified when the server has stopped

  std::mutex mutex;
  bool stopping = false;
  bool accept_ended = false;
  bool stopped = false;
  uint64_t next_id = 0;
  std::map<uint64_t, std::pair<platform::async::TaskHandle, std::shared_ptr<Connection>>> connections;
  platform::async::TaskHandle accept_task;

  // Starts the accept loop.
  static void start(const std::shared_ptr<ServerState>& self);
  // Asks for a graceful stop (idempotent, any thread).
  void stop();
  bool is_stopping();
  // A connection registers itself once it runs on its strand; false when the server stops.
  bool attach(uint64_t id, std::shared_ptr<Connection> connection);
  void connection_ended(uint64_t id);
  void check_stopped();  // call with `mutex` held

  // One request through the layers and the service; a failure without a response is a 500.
  asio::awaitable<HttpResponse> handle(HttpRequest& request);
  // The innermost service: host and origin checks, then JSON-RPC over POST.
  asio::awaitable<HttpResponse> serve(HttpRequest& request);
};

// A plain response with a text body.
HttpResponse text_response(unsigned status, std::string body);

// Serves one accepted connection until it closes; the permit is held meanwhile.
asio::awaitable<void> serve_connection(std::shared_ptr<ServerState> state, uint64_t id, tcp::socket socket,
                                       platform::async::SemaphorePermit permit);

// HTTP/1.1 (and WebSocket upgrades) on a connection whose first bytes are in `buffer`.
asio::awaitable<void> serve_http1(std::shared_ptr<ServerState> state, std::shared_ptr<Connection> connection,
                                  beast::tcp_stream stream, beast::flat_buffer buffer);

// HTTP/2 with prior knowledge; `buffer` holds the bytes read so far (the preface at least).
asio::awaitable<void> serve_h2(std::shared_ptr<ServerState> state, std::shared_ptr<Connection> connection,
                               beast::tcp_stream stream, beast::flat_buffer buffer);

}  // namespace platform::jsonrpc::detail
