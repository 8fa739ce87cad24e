// A small HTTP/1.1 server on one thread of its own, for the simulator's L1 node, Esplora and
// control endpoints. Each request is answered by a handler that runs on that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorvel_sim {

// One request as an endpoint received it.
struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // the path and query as sent
  std::string authorization;  // the header's value; empty when absent
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class HttpServer {
 public:
  // Listens on host:port (0: a free port) and serves until destroyed. A handler that throws
  // answers 500 with the exception's text. Throws std::runtime_error when it cannot listen.
  HttpServer(const std::string& host, uint16_t port, HttpHandler handler);
  ~HttpServer();

  uint16_t port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace quorvel_sim
