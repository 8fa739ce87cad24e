// The two servers the JSON-RPC benchmarks compare, shared by the Google Benchmark program and by
// the server program that an outside client (h2load) measures: the JSON-RPC server with a trivial
// method ("getblockcount", answering a number), with or without the node's four layers, and a
// bare Beast server answering a fixed body of the same size. Each runs on 2 threads.
#pragma once

#include "platform/async/runtime.hpp"
#include "platform/jsonrpc/layers.hpp"
#include "platform/jsonrpc/server.hpp"
#include "platform/log/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace jsonrpc_bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace jsonrpc = platform::jsonrpc;
using tcp = asio::ip::tcp;

inline const std::string kCall = R"({"jsonrpc":"2.0","id":1,"method":"getblockcount"})";
inline const std::string kAnswer = R"({"jsonrpc":"2.0","id":1,"result":123456})";

// Logging off but errors, so the request log does not measure the terminal.
class QuietSink : public platform::log::Sink {
 public:
  bool enabled(platform::log::Level level, std::string_view) const override {
    return level <= platform::log::Level::Error;
  }
  void write(const platform::log::Event&) override {}
};

// Threads running an io_context until destroyed.
class Threads {
 public:
  explicit Threads(int n) : work_(asio::make_work_guard(io)) {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { io.run(); });
  }
  ~Threads() {
    work_.reset();
    io.stop();
    for (auto& t : threads_) t.join();
  }
  asio::io_context io;

 private:
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

inline void on_done(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

// A bare Beast server: each HTTP request is answered with the fixed body; a WebSocket upgrade
// becomes an echo of the fixed body per message.
class BareServer {
 public:
  BareServer() : threads_(2), acceptor_(threads_.io, {asio::ip::make_address("127.0.0.1"), 0}) {
    port = acceptor_.local_endpoint().port();
    asio::co_spawn(acceptor_.get_executor(), accept(), on_done);
  }
  ~BareServer() {
    std::promise<void> closed;
    asio::post(acceptor_.get_executor(), [this, &closed] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      closed.set_value();
    });
    closed.get_future().wait();
  }
  uint16_t port = 0;

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      socket.set_option(tcp::no_delay(true));
      auto strand = asio::make_strand(threads_.io);
      asio::co_spawn(strand, serve(tcp::socket(strand, tcp::v4(), socket.release())), on_done);
    }
  }
  static asio::awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      auto [ec, n] = co_await http::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      if (websocket::is_upgrade(req)) {
        websocket::stream<beast::tcp_stream> ws(std::move(stream));
        co_await ws.async_accept(req, asio::use_awaitable);
        for (;;) {
          beast::flat_buffer message;
          auto [read_ec, got] = co_await ws.async_read(message, asio::as_tuple(asio::use_awaitable));
          if (read_ec) co_return;
          ws.text(true);
          co_await ws.async_write(asio::buffer(kAnswer), asio::use_awaitable);
        }
      }
      http::response<http::string_body> res{http::status::ok, req.version()};
      res.set(http::field::content_type, "application/json");
      res.keep_alive(req.keep_alive());
      res.body() = kAnswer;
      res.prepare_payload();
      auto [write_ec, written] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      if (write_ec) co_return;
    }
  }

  Threads threads_;
  tcp::acceptor acceptor_;
};

// The JSON-RPC server on a 2-thread run time, with or without the node's layer stack.
class RpcServer {
 public:
  explicit RpcServer(bool layers) : runtime_(2, 1) {
    platform::log::set_sink(std::make_shared<QuietSink>());
    jsonrpc::MethodTable methods;
    methods.add("getblockcount", [](jsonrpc::Call) -> asio::awaitable<jsonrpc::Reply> {
      co_return jsonrpc::Reply::result("123456");
    });
    jsonrpc::Settings settings;
    if (layers)
      settings.layers = {jsonrpc::request_id_layer(), jsonrpc::request_logging_layer("bench"),
                         jsonrpc::propagate_request_id_layer(), jsonrpc::cors_layer({})};
    jsonrpc::Server server = jsonrpc::Server::bind(runtime_.executor(), {"127.0.0.1", 0}, std::move(settings));
    port = server.local_address().port;
    handle_.emplace(std::move(server).start(std::move(methods)));
  }
  ~RpcServer() { handle_.reset(); }
  uint16_t port = 0;

 private:
  platform::async::Runtime runtime_;
  std::optional<jsonrpc::ServerHandle> handle_;
};

}  // namespace jsonrpc_bench
