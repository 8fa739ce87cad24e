/*
 * Serves HTTP with Boost.Beast on one io_context that a single thread runs. The accept loop makes
 * a session for each connection, and a session alternates between reading a request and writing
 * its answer, kept alive by the shared pointer in its pending callback. Handlers run inside the
 * read completion, so a slow one holds up every connection.
 */
#include "tests/support/http_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <stdexcept>
#include <thread>

namespace quorvel_sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// One connection: read a request, answer it, and again while the client keeps it alive.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const HttpHandler& handler) : socket_(std::move(socket)), handler_(handler) {}

  void read() {
    // Each read needs an empty message to parse into. `buffer_` is kept, because it may already
    // hold the start of the next request.
    request_ = {};
    http::async_read(socket_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->answer(ec); });
  }

 private:
  void answer(beast::error_code ec) {
    if (ec) return;  // closed, or not HTTP: drop the connection
    // Only the body is moved out; the version and keep-alive flag are still read from `request_`
    // below.
    HttpRequest in{std::string(request_.method_string()), std::string(request_.target()),
                   std::string(request_[http::field::authorization]), std::move(request_.body())};
    HttpResponse out;
    try {
      out = handler_(in);
    } catch (const std::exception& e) {
      out = HttpResponse{500, "text/plain", e.what()};
    }
    response_ = {};
    response_.version(request_.version());
    response_.result(static_cast<unsigned>(out.status));
    response_.set(http::field::content_type, out.content_type);
    response_.keep_alive(request_.keep_alive());
    response_.body() = std::move(out.body);
    // Derives Content-Length from the body, so it has to follow the body's assignment.
    response_.prepare_payload();
    http::async_write(socket_, response_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;
      if (!self->response_.keep_alive()) {
        beast::error_code ignored;
        self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->read();
    });
  }

  tcp::socket socket_;
  const HttpHandler& handler_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

}  // namespace

struct HttpServer::Impl {
  explicit Impl(HttpHandler h) : handler(std::move(h)) {}

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      std::make_shared<Session>(std::move(socket), handler)->read();
      accept();
    });
  }

  // Members are destroyed in reverse order: `io`, whose pending callbacks own the sessions, must
  // go before the handler those sessions refer to.
  HttpHandler handler;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
};

HttpServer::HttpServer(const std::string& host, uint16_t port, HttpHandler handler)
    : impl_(std::make_unique<Impl>(std::move(handler))) {
  try {
    tcp::endpoint endpoint(asio::ip::make_address(host), port);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("cannot serve HTTP on " + host + ":" + std::to_string(port) + ": " + e.what());
  }
  // Queued before the thread starts, because `run()` returns at once when the context has no work.
  impl_->accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

HttpServer::~HttpServer() {
  // Makes `run()` return despite open connections, so the join waits at most for a handler still
  // running.
  impl_->io.stop();
  impl_->thread.join();
}

}  // namespace quorvel_sim
