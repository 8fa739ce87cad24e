/*
 * Runs the listeners on real loopback sockets and checks which table answers, what gets refused
 * and how stopping spreads. The tables built here answer with their own name, so a reply shows
 * which table served it. Tests let the system pick the public port and read it from RunningServer,
 * or take one from free_port when the number must be known beforehand. Each test owns its Runtime,
 * declared before the RunningServer so that the servers are dropped first.
 */
#include "app/rpc_server/listeners.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <thread>

#include "platform/async/runtime.hpp"
#include "platform/jsonrpc/test_clients.hpp"
#include "platform/log/outputs.hpp"
#include "tests/support/captured_log.hpp"

namespace quorvel_node::rpc_server {
namespace {

namespace asio = boost::asio;
namespace jsonrpc = platform::jsonrpc;
using jsonrpc::testing::CurlClient;

SocketAddr addr(std::string_view text) {
  auto parsed = SocketAddr::parse(text);
  EXPECT_TRUE(parsed) << text;
  // EXPECT_TRUE does not end the test, so a bad text falls back to a default address instead of
  // dereferencing an empty optional.
  return parsed.value_or(SocketAddr{});
}

// A loopback port that was free a moment ago.
uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  // The acceptor closes on return, which frees the port; nothing reserves it until the test binds
  // it.
  return acceptor.local_endpoint().port();
}

using quorvel_sim::testing::eventually;

// A table of one method that answers its table's name; "halt" asks the server to stop.
jsonrpc::MethodTable table(std::string name) {
  jsonrpc::MethodTable t;
  // The name is captured by copy, and a coroutine lambda reads its captures from the lambda
  // object, so the table must keep that object while a call runs.
  t.add(name, [name](jsonrpc::Call) -> asio::awaitable<jsonrpc::Reply> {
    co_return jsonrpc::Reply::result("\"" + name + "\"");
  });
  t.add(name + "_halt", [](jsonrpc::Call call) -> asio::awaitable<jsonrpc::Reply> {
    // Only requests the stop; the null reply below is still delivered, which lets the caller check
    // it.
    call.context->stop_server_after_response();
    co_return jsonrpc::Reply::result("null");
  });
  return t;
}

TableBuilders builders() { return {[] { return table("single"); }, [] { return table("public"); }, [] { return table("private"); }}; }

// The method name is spliced into the JSON unescaped, so it must hold no quotes or backslashes.
std::string call(uint16_t port, std::string method) {
  CurlClient client;
  return client.post(port, R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"("})").body;
}

// The value is raw JSON: a string result needs its own quotes, as in result("\"single\"").
std::string result(std::string value) { return R"({"jsonrpc":"2.0","id":1,"result":)" + value + "}"; }
const std::string kNotFound = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})";

TEST(CheckListeners, RefusesWalletMethodsOffLoopbackUnlessAsked) {
  struct Case {
    std::string rpc;
    std::optional<std::string> priv;
    bool refused;
    bool warns;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:6088", std::nullopt, false, false},
      {"127.5.0.1:6088", std::nullopt, false, false},
      {"[::1]:6088", std::nullopt, false, false},
      {"0.0.0.0:6088", std::nullopt, true, false},
      {"[::]:6088", std::nullopt, true, false},
      {"192.168.1.4:6088", std::nullopt, true, false},
      {"[::ffff:127.0.0.1]:6088", std::nullopt, true, false},
      {"0.0.0.0:6088", "127.0.0.1:6089", false, false},
      {"0.0.0.0:6088", "0.0.0.0:6088", false, true},
      {"127.0.0.1:6088", "10.0.0.1:6089", false, true},
  };
  for (const Case& c : cases) {
    // A new sink for each case keeps the line counts apart, and the Warn level keeps lower-level
    // lines out of them.
    auto sink = std::make_shared<platform::log::MemorySink>(platform::log::Level::Warn);
    platform::log::set_sink(sink);
    std::optional<SocketAddr> priv;
    if (c.priv) priv = addr(*c.priv);
    try {
      check_listeners(addr(c.rpc), priv);
      // Reached only when nothing was thrown; the catch branch checks the opposite, so a wrong
      // outcome fails either way.
      EXPECT_FALSE(c.refused) << c.rpc;
    } catch (const ListenerError& e) {
      EXPECT_TRUE(c.refused) << c.rpc;
      EXPECT_EQ(e.text(), "refusing to serve the wallet and administration methods on " + addr(c.rpc).to_string() +
                              ", which is not a loopback address: give --private-rpc-addr (a loopback address, or "
                              "this address to allow it)");
    }
    platform::log::set_sink(nullptr);
    EXPECT_EQ(sink->lines().size(), c.warns ? 1u : 0u) << c.rpc;
  }
  // Nothing is bound when refused.
  platform::async::Runtime rt(1, 1);
  uint16_t port = free_port();
  EXPECT_THROW(start_listeners(rt.executor(), addr("0.0.0.0:" + std::to_string(port)), std::nullopt, builders(), {}),
               ListenerError);
  asio::io_context io;
  // This bind would fail if start_listeners had left a listening socket on the port.
  EXPECT_NO_THROW(asio::ip::tcp::acceptor(io, {asio::ip::make_address("0.0.0.0"), port}));
}

TEST(Listeners, EqualAddressesServeOneTable) {
  platform::async::Runtime rt(2, 1);
  // An absent private address and one equal to the public address must both give the single table.
  // The equal pair uses port 0 and still counts as equal, since the configured values are
  // compared.
  for (std::optional<SocketAddr> priv : {std::optional<SocketAddr>(), std::optional(addr("127.0.0.1:0"))}) {
    RunningServer running = start_listeners(rt.executor(), addr("127.0.0.1:0"), priv, builders(), {});
    EXPECT_EQ(call(running.local_addr.port, "single"), result("\"single\""));
    EXPECT_EQ(call(running.local_addr.port, "public"), kNotFound);
  }
}

TEST(Listeners, TwoListenersServeTheirOwnTablesAndStopTogether) {
  platform::async::Runtime rt(2, 1);
  // RunningServer reports only the public address, so the private port has to be chosen in
  // advance.
  uint16_t private_port = free_port();
  // Atomic because the callback increments it on a runtime thread while the test thread reads it.
  std::atomic<int> stopped = 0;
  RunningServer running = start_listeners(rt.executor(), addr("127.0.0.1:0"),
                                          addr("127.0.0.1:" + std::to_string(private_port)), builders(),
                                          [&stopped] { ++stopped; });
  uint16_t public_port = running.local_addr.port;
  EXPECT_EQ(call(public_port, "public"), result("\"public\""));
  EXPECT_EQ(call(public_port, "private"), kNotFound);
  EXPECT_EQ(call(private_port, "private"), result("\"private\""));
  EXPECT_EQ(call(private_port, "public"), kNotFound);

  // The answer comes first; then both servers stop and on_stopped runs once.
  EXPECT_EQ(call(private_port, "private_halt"), result("null"));
  // Polled, since the servers stop some time after the answer has been received.
  ASSERT_TRUE(eventually([&] { return stopped == 1; }));
  // The halt went to the private server only; a failed call here shows that wait_for_stop passed
  // the stop on to the public one.
  EXPECT_THROW(call(public_port, "public"), std::runtime_error);
  EXPECT_EQ(stopped, 1);
}

TEST(Listeners, PrivatePortInUseFailsAndFreesThePublicPort) {
  platform::async::Runtime rt(2, 1);
  asio::io_context io;
  // Stays open for the whole test, so the private bind fails after the public one has succeeded.
  asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
  uint16_t public_port = free_port();
  bool built = false;
  TableBuilders tables = builders();
  tables.public_only = [&built] {
    built = true;
    return table("public");
  };
  EXPECT_THROW(start_listeners(rt.executor(), addr("127.0.0.1:" + std::to_string(public_port)),
                               addr("127.0.0.1:" + std::to_string(taken.local_endpoint().port())), tables, {}),
               jsonrpc::BindError);
  // Still false because both binds come before the first table is built.
  EXPECT_FALSE(built);
  EXPECT_NO_THROW(asio::ip::tcp::acceptor(io, {asio::ip::make_address("127.0.0.1"), public_port}));
}

TEST(Listeners, PlatformChecksAndLayersStayOn) {
  platform::async::Runtime rt(2, 1);
  RunningServer running = start_listeners(rt.executor(), addr("127.0.0.1:0"), std::nullopt, builders(), {});
  uint16_t port = running.local_addr.port;
  CurlClient client;
  auto answered = client.post(port, R"({"jsonrpc":"2.0","id":1,"method":"single"})");
  EXPECT_EQ(answered.status, 200);
  EXPECT_TRUE(answered.headers["x-request-id"].starts_with("req_")) << answered.headers["x-request-id"];
  // The prefix req_ takes 4 characters, leaving 32 for the id itself.
  EXPECT_EQ(answered.headers["x-request-id"].size(), 36u);
  // DNS rebinding and foreign WebSocket origins are refused.
  EXPECT_EQ(client.post(port, "{}", {"Host: evil.example"}).status, 403);
  // The host is acceptable here, so the 403 comes from the origin alone.
  EXPECT_EQ(jsonrpc::testing::WsClient::upgrade_status(port, "127.0.0.1", "http://evil.example"), 403u);
  // Bodies past 10 MiB: HTTP 413; a WebSocket message: -32007.
  std::string big(10'485'761, ' ');
  // 10 MiB is 10 * 1024 * 1024 = 10,485,760 bytes; the body is one byte longer, the smallest size
  // over the limit.
  EXPECT_EQ(client.post(port, big).status, 413);
  jsonrpc::testing::WsClient ws(port);
  EXPECT_EQ(ws.call(big),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32007,"message":"Request is too big","data":"Exceeded max limit of 10485760"}})");
  // Malformed JSON and an invalid request.
  EXPECT_EQ(client.post(port, "{").body, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  // This text parses, so the error can echo id 1, whereas the broken JSON above has no readable id
  // and gets null.
  EXPECT_EQ(client.post(port, R"({"id":1})").body,
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Invalid Request"}})");
}

}  // namespace
}  // namespace quorvel_node::rpc_server
