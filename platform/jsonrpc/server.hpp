// The JSON-RPC 2.0 server: one TCP listener serving HTTP/1.1 POST calls, WebSockets opened on the
// same port and cleartext HTTP/2 with prior knowledge, each request through the configured HTTP
// layers and then the JSON-RPC service.
//
// Protections that are always on: a listener bound to a loopback address answers 403 to a request
// whose Host (":authority" over HTTP/2) is not a loopback name (DNS rebinding), and a WebSocket
// upgrade whose Origin is not in `allowed_origins` is refused with 403.
#pragma once

#include "platform/error/error.hpp"
#include "platform/jsonrpc/call_logger.hpp"
#include "platform/jsonrpc/http.hpp"
#include "platform/jsonrpc/methods.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::jsonrpc {

namespace detail {
struct ServerState;
}

struct Settings {
  std::size_t max_request_body = 10'485'760;
  std::size_t max_response_body = 10'485'760;
  // Entries of one batch; a longer batch is refused as a whole before any entry runs.
  std::size_t max_batch_entries = 1000;
  // Connections served at once; further ones wait, unaccepted, until one closes.
  std::size_t max_connections = 100;
  // Outermost first.
  std::vector<Layer> layers;
  CallLoggerSettings call_logger;
  // Origins that may open a WebSocket (a request without Origin always may).
  std::vector<std::string> allowed_origins;
  // A connection with nothing to answer that sends nothing for this long is closed.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
};

// An IP address in text form ("127.0.0.1", "::1") and a port.
struct Address {
  std::string ip;
  uint16_t port = 0;
  bool operator==(const Address&) const = default;
};

// The operating system's refusal to bind or listen; its text is the system's message.
class BindError : public platform::Error {
 public:
  using Error::Error;
};

// Keeps a started server running: the server stops when `stop` is called or the handle is
// destroyed. Stopping closes the listener, lets running calls answer, then closes connections.
class ServerHandle {
 public:
  ServerHandle(ServerHandle&&) noexcept = default;
  ServerHandle& operator=(ServerHandle&&) noexcept;
  ~ServerHandle();

  // Asks the server to stop; returns at once.
  void stop() const;
  // Completes once the listener is closed and every connection has ended.
  boost::asio::awaitable<void> stopped() const;
  bool is_stopped() const;

 private:
  friend class Server;
  explicit ServerHandle(std::shared_ptr<detail::ServerState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ServerState> state_;
};

class Server {
 public:
  // Binds and listens on `address`, serving later on `executor`. Throws BindError.
  static Server bind(const boost::asio::any_io_executor& executor, const Address& address, Settings settings);

  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;
  // Closes the listener of a server that was never started.
  ~Server();

  // The address the listener is bound to. Throws BindError.
  Address local_address() const;

  // Starts accepting with `methods`; the returned handle keeps the server running.
  ServerHandle start(MethodTable methods) &&;

 private:
  explicit Server(std::shared_ptr<detail::ServerState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ServerState> state_;
};

}  // namespace platform::jsonrpc
