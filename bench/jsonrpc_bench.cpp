// The JSON-RPC server against a bare Beast server on the same machine and in the same run: a
// trivial method ("getblockcount", answering a number) over HTTP/1.1 keep-alive and over
// WebSocket, 2 server threads, 32 client connections driven by 2 client threads. The bare
// servers answer a fixed body of the same size. Figures: calls per second ("calls" counter).
// scripts/bench-jsonrpc runs this program and then h2load against both servers.
#include <benchmark/benchmark.h>

#include "bench/jsonrpc_servers.hpp"

#include <boost/asio/write.hpp>

#include <atomic>
#include <stdexcept>

namespace {

using namespace jsonrpc_bench;

constexpr int kConnections = 32;
constexpr int kCallsPerConnection = 100;

// One keep-alive client connection making `calls` calls one after another.
asio::awaitable<void> http_client(uint16_t port, int calls, std::atomic<int>* failures) {
  auto ex = co_await asio::this_coro::executor;
  beast::tcp_stream stream(ex);
  co_await stream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), asio::use_awaitable);
  stream.socket().set_option(tcp::no_delay(true));
  http::request<http::string_body> req{http::verb::post, "/", 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/json");
  req.body() = kCall;
  req.prepare_payload();
  beast::flat_buffer buffer;
  for (int i = 0; i < calls; ++i) {
    co_await http::async_write(stream, req, asio::use_awaitable);
    http::response<http::string_body> res;
    co_await http::async_read(stream, buffer, res, asio::use_awaitable);
    if (res.body() != kAnswer) ++*failures;
  }
}

asio::awaitable<void> ws_client(uint16_t port, int calls, std::atomic<int>* failures) {
  auto ex = co_await asio::this_coro::executor;
  websocket::stream<beast::tcp_stream> ws(ex);
  co_await beast::get_lowest_layer(ws).async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                                      asio::use_awaitable);
  beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
  co_await ws.async_handshake("127.0.0.1", "/", asio::use_awaitable);
  beast::flat_buffer buffer;
  for (int i = 0; i < calls; ++i) {
    ws.text(true);
    co_await ws.async_write(asio::buffer(kCall), asio::use_awaitable);
    buffer.clear();
    co_await ws.async_read(buffer, asio::use_awaitable);
    if (beast::buffers_to_string(buffer.data()) != kAnswer) ++*failures;
  }
}

// Runs kConnections clients to completion on 2 client threads.
void drive(uint16_t port, bool websocket) {
  asio::io_context io(2);
  std::atomic<int> failures{0};
  std::atomic<int> errors{0};
  for (int c = 0; c < kConnections; ++c) {
    auto body = websocket ? ws_client(port, kCallsPerConnection, &failures)
                          : http_client(port, kCallsPerConnection, &failures);
    asio::co_spawn(asio::make_strand(io), std::move(body), [&errors](std::exception_ptr e) {
      if (e) ++errors;
    });
  }
  std::thread second([&io] { io.run(); });
  io.run();
  second.join();
  if (failures || errors) throw std::runtime_error("a client call failed");
}

template <class Server>
void run(benchmark::State& state, Server& server, bool websocket) {
  for (auto _ : state) drive(server.port, websocket);
  state.counters["calls"] = benchmark::Counter(static_cast<double>(state.iterations()) * kConnections *
                                                   kCallsPerConnection,
                                               benchmark::Counter::kIsRate);
}

void BM_BareBeastHttp(benchmark::State& state) {
  BareServer server;
  run(state, server, false);
}
void BM_JsonRpcHttp(benchmark::State& state) {
  RpcServer server(false);
  run(state, server, false);
}
void BM_JsonRpcHttpNodeLayers(benchmark::State& state) {
  RpcServer server(true);
  run(state, server, false);
}
void BM_BareBeastWebSocket(benchmark::State& state) {
  BareServer server;
  run(state, server, true);
}
void BM_JsonRpcWebSocket(benchmark::State& state) {
  RpcServer server(false);
  run(state, server, true);
}

BENCHMARK(BM_BareBeastHttp)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonRpcHttp)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonRpcHttpNodeLayers)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareBeastWebSocket)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonRpcWebSocket)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
