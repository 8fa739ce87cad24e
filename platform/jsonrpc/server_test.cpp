/*
 * Runs real servers on loopback ports and drives them with HTTP/1.1, HTTP/2, WebSocket and raw
 * socket clients. The fixture registers a few small methods and the layers, and start() binds a
 * server from its settings, so a test changes these before it calls start(). The `counted` total
 * shows how many calls really ran, which tells a refused request from one that was served. Tests
 * of stopping and time-outs wait with bounds, so a hang shows up as a failure.
 */
#include "platform/jsonrpc/server.hpp"

#include "platform/async/runtime.hpp"
#include "platform/jsonrpc/layers.hpp"
#include "platform/jsonrpc/test_clients.hpp"
#include "platform/log/outputs.hpp"
#include "platform/async/eventually.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <poll.h>
#include <thread>

namespace platform::jsonrpc {
namespace {

namespace asio = boost::asio;
using testing::CurlClient;
using testing::HttpResult;
using testing::WsClient;

// 10 * 1024 * 1024, the same as the defaults in Settings, which the fixture leaves alone.
constexpr std::size_t kLimit = 10'485'760;
const std::string kAllowed = "https://allowed.example";

// The runtime is declared before the handle and so destroyed after it: the handle's destructor
// still has an executor when it stops the server.
class ServerTest : public ::testing::Test {
 protected:
  ServerTest() {
    methods.add("echo", [](Call call) -> asio::awaitable<Reply> {
      // Copies the raw parameter text into the reply unchanged, so an answer shows exactly which
      // JSON slice the server passed on.
      co_return Reply::result(call.params ? std::string(*call.params) : "null");
    });
    methods.add("count", [this](Call) -> asio::awaitable<Reply> {
      // Returns a constant and not the total, so answers can be compared between transports
      // whatever ran before.
      ++counted;
      co_return Reply::result("1");
    });
    methods.add("throw", [](Call) -> asio::awaitable<Reply> {
      throw std::runtime_error("handler bug");
      // Not reached, but the co_return is what makes this lambda a coroutine; without it the
      // exception would leave the plain call instead of the awaited one.
      co_return Reply::result("null");
    });
    methods.add("slow", [this](Call) -> asio::awaitable<Reply> {
      // Tells the test that the call is running, so that a stop can be timed to fall within the
      // 300 ms wait.
      slow_entered = true;
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
      co_await timer.async_wait(asio::use_awaitable);
      co_return Reply::result(R"("done")");
    });
    methods.add("stop", [](Call call) -> asio::awaitable<Reply> {
      // Asks for the stop from inside a call; the tests expect the answer to arrive first.
      call.context->stop_server_after_response();
      co_return Reply::result("null");
    });
    // Outermost first: the id exists before the request is logged, and the CORS layer sits
    // innermost, so a preflight it answers itself still goes back out through the id layers.
    settings.layers = {request_id_layer(), request_logging_layer("test::rpc"), propagate_request_id_layer(),
                       cors_layer({kAllowed})};
    settings.allowed_origins = {kAllowed};
  }

  void start(const std::string& ip = "127.0.0.1") {
    // Port 0 lets the system choose a free port, which is read back below. Settings and methods
    // are copied, so later changes to the fixture do not reach this server, and a test can call
    // start() again.
    Server server = Server::bind(runtime.executor(), Address{ip, 0}, settings);
    port = server.local_address().port;
    handle.emplace(std::move(server).start(methods));
  }

  // Waits (bounded) until the server has stopped.
  bool wait_stopped() {
    return platform::async::testing::eventually([&] { return handle->is_stopped(); });
  }

  platform::async::Runtime runtime{2, 1};
  MethodTable methods;
  Settings settings;
  std::optional<ServerHandle> handle;
  uint16_t port = 0;
  std::atomic<int> counted{0};
  std::atomic<bool> slow_entered{false};
};

// "req_" and 32 lower-case hexadecimal digits.
bool is_made_request_id(const std::string& id) {
  // 4 characters of prefix and 32 digits make 36; the search starts at index 4 to skip the prefix.
  return id.size() == 36 && id.starts_with("req_") &&
         id.find_first_not_of("0123456789abcdef", 4) == std::string::npos;
}

// A JSON call to "count" padded with spaces to exactly `size` bytes.
std::string body_of_size(std::size_t size) {
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"count"})";
  // The spaces go before the closing brace, where JSON allows them. The call alone has 41 bytes,
  // so for 100 bytes 59 spaces are added; `size` must be at least 41.
  body.insert(body.size() - 1, size - body.size(), ' ');
  return body;
}

TEST_F(ServerTest, Http1AndH2AnswerAlike) {
  start();
  CurlClient curl;
  // The tests below pick bodies by index. Adjacent literals join, so the batch is one element,
  // number 2; the plain "count" call is number 4 and the notification number 6.
  const std::string bodies[] = {
      R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"a":[1,2]}})",
      R"({"jsonrpc":"2.0","id":{"deep":[null]},"method":"echo"})",
      R"([{"jsonrpc":"2.0","id":"x","method":"count"},{"jsonrpc":"2.0","method":"count"},)"
      R"({"jsonrpc":"2.0","id":2,"method":"missing"},{"jsonrpc":"2.0","id":3,"method":"throw"},[]])",
      R"({"jsonrpc":"2.0","id":4,"method":"throw"})",
      R"({"jsonrpc":"2.0","id":5,"method":"count"})",
      R"({"jsonrpc":"2.0","id":5,"method")",
      R"({"jsonrpc":"2.0","method":"count"})",
  };
  for (const std::string& body : bodies) {
    HttpResult h1 = curl.post(port, body);
    HttpResult h2 = testing::h2_post(port, body);
    // JSON-RPC errors, even for the body that is cut off, travel in a response with status 200.
    EXPECT_EQ(h1.status, 200) << body;
    EXPECT_EQ(h2.status, 200) << body;
    EXPECT_EQ(h1.body, h2.body) << body;
    EXPECT_TRUE(is_made_request_id(h1.headers["x-request-id"]));
    EXPECT_TRUE(is_made_request_id(h2.headers["x-request-id"]));
  }
  // Five entries give four answers: the notification has none, and the empty array, which is no
  // call, is answered with id null.
  EXPECT_EQ(curl.post(port, bodies[2]).body,
            R"([{"jsonrpc":"2.0","id":"x","result":1},)"
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found"}},)"
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"Internal error"}},)"
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}}])");
  EXPECT_EQ(curl.post(port, bodies[6]).body, "");  // a notification: HTTP 200 with nothing in it
  // Wrong method and content type are refused by the transport.
  EXPECT_EQ(curl.request(port, "GET", "").status, 405);
  EXPECT_EQ(curl.post(port, bodies[4], {"Content-Type: text/plain"}).status, 415);
  EXPECT_EQ(testing::h2_post(port, bodies[4], "127.0.0.1", "text/plain").status, 415);
}

TEST_F(ServerTest, WebSocketAnswersEachMessage) {
  start();
  WsClient ws(port);
  EXPECT_EQ(ws.upgrade_response.result_int(), 101);
  EXPECT_TRUE(is_made_request_id(std::string(ws.upgrade_response["x-request-id"])));
  EXPECT_EQ(ws.call(R"({"jsonrpc":"2.0","id":1,"method":"echo","params":[true]})"),
            R"({"jsonrpc":"2.0","id":1,"result":[true]})");
  // If this did produce a message, the next call() would read it in place of the batch's answer
  // and fail.
  ws.send(R"({"jsonrpc":"2.0","method":"count"})");  // answered with nothing
  EXPECT_EQ(ws.call(R"([{"jsonrpc":"2.0","id":"a","method":"count"},{"jsonrpc":"2.0","id":"b","method":"throw"}])"),
            R"([{"jsonrpc":"2.0","id":"a","result":1},)"
            R"({"jsonrpc":"2.0","id":"b","error":{"code":-32603,"message":"Internal error"}}])");
  EXPECT_EQ(ws.call(R"({"jsonrpc":"2.0","id":2,"method":"count"})"), R"({"jsonrpc":"2.0","id":2,"result":1})");
  // The notification, entry "a" of the batch and the last call; "echo" and "throw" do not count.
  EXPECT_EQ(counted, 3);
}

TEST_F(ServerTest, BodyLimitIsTenMebibytes) {
  start();
  CurlClient curl;
  HttpResult fits = curl.post(port, body_of_size(kLimit));
  EXPECT_EQ(fits.status, 200);
  EXPECT_EQ(fits.body, R"({"jsonrpc":"2.0","id":1,"result":1})");
  EXPECT_EQ(curl.post(port, body_of_size(kLimit + 1)).status, 413);
  WsClient ws(port);
  EXPECT_EQ(ws.call(body_of_size(kLimit)), R"({"jsonrpc":"2.0","id":1,"result":1})");
  // Over a WebSocket there is no status to send, so the refusal is a JSON-RPC error with id null,
  // and the next call shows that the connection stays open.
  EXPECT_EQ(ws.call(body_of_size(kLimit + 1)),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32007,"message":"Request is too big","data":"Exceeded max limit of 10485760"}})");
  EXPECT_EQ(ws.call(R"({"jsonrpc":"2.0","id":2,"method":"count"})"), R"({"jsonrpc":"2.0","id":2,"result":1})");
  EXPECT_EQ(testing::h2_post(port, body_of_size(kLimit)).status, 200);
  EXPECT_EQ(testing::h2_post(port, body_of_size(kLimit + 1)).status, 413);
  // The calls at the limit over HTTP/1.1, WebSocket and HTTP/2, plus the small one after the
  // refusal. The three oversized bodies ran nothing.
  EXPECT_EQ(counted, 4);
}

TEST_F(ServerTest, ConnectionBeyondTheLimitWaitsUnaccepted) {
  start();
  // Never run: the sockets are used with blocking calls, and poll() bounds the waits.
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> held;
  for (std::size_t i = 0; i < settings.max_connections; ++i) {
    held.emplace_back(io).connect({asio::ip::make_address("127.0.0.1"), port});
  }
  // The server has accepted the first hundred once each has answered a call (that counts nothing).
  const std::string echo = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n"
                           R"({"jsonrpc":"2.0","id":1,"method":"echo"})";
  for (asio::ip::tcp::socket& socket : held) {
    // A finished connect() proves just that the system has queued the connection. An answer proves
    // that the server has accepted it and holds a permit for it.
    asio::write(socket, asio::buffer(echo));
    pollfd answered{socket.native_handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&answered, 1, 10'000), 1) << "a connection within the limit was not served";
    std::string reply(4096, '\0');
    reply.resize(socket.read_some(asio::buffer(reply)));
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  }
  asio::ip::tcp::socket extra(io);
  // Succeeds although the server does not accept: the system completes the connection in the
  // listener's backlog and buffers the request written below.
  extra.connect({asio::ip::make_address("127.0.0.1"), port});
  std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 41\r\n\r\n"
                        R"({"jsonrpc":"2.0","id":1,"method":"count"})";
  asio::write(extra, asio::buffer(request));
  pollfd fd{extra.native_handle(), POLLIN, 0};
  EXPECT_EQ(::poll(&fd, 1, 300), 0) << "the 101st connection was served";
  // Still 0, since the held connections called "echo"; the later 1 can come from the extra
  // connection alone.
  EXPECT_EQ(counted, 0);
  // Ends one connection, whose permit then lets the accept loop take the waiting one.
  held.front().close();
  EXPECT_EQ(::poll(&fd, 1, 10'000), 1);
  std::string reply(4096, '\0');
  reply.resize(extra.read_some(asio::buffer(reply)));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_EQ(counted, 1);
}

TEST_F(ServerTest, CorsRequestIdAndRequestLog) {
  // Installed before the server starts, so that the request's log lines end up in memory and can
  // be searched at the end.
  auto sink = std::make_shared<platform::log::MemorySink>(platform::log::Level::Debug);
  platform::log::set_sink(sink);
  start();
  CurlClient curl;
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"count"})";

  HttpResult preflight = curl.request(port, "OPTIONS", "",
                                      {"Origin: " + kAllowed, "Access-Control-Request-Method: POST"});
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.body, "");
  EXPECT_EQ(preflight.headers["access-control-allow-origin"], kAllowed);
  EXPECT_EQ(preflight.headers["access-control-allow-methods"], "*");
  EXPECT_EQ(preflight.headers["access-control-allow-headers"], "*");
  EXPECT_EQ(preflight.headers["vary"], "origin, access-control-request-method, access-control-request-headers");
  EXPECT_EQ(preflight.headers.count("access-control-allow-credentials"), 0u);
  EXPECT_EQ(preflight.headers.count("access-control-max-age"), 0u);
  EXPECT_TRUE(preflight.headers.contains("x-request-id"));
  // The preflight is answered by a layer, so no method has run.
  EXPECT_EQ(counted, 0);

  // An id sent by the client is kept and returned instead of a made one; the log check at the end
  // looks for the same id.
  HttpResult allowed = curl.post(port, call, {"Origin: " + kAllowed, "x-request-id: mine"});
  EXPECT_EQ(allowed.headers["access-control-allow-origin"], kAllowed);
  EXPECT_EQ(allowed.headers["access-control-expose-headers"], "*");
  EXPECT_EQ(allowed.headers["x-request-id"], "mine");

  HttpResult other = curl.post(port, call, {"Origin: https://evil.example"});
  EXPECT_EQ(other.status, 200);  // served, but a browser withholds it
  EXPECT_EQ(other.headers.count("access-control-allow-origin"), 0u);
  EXPECT_EQ(other.headers.count("access-control-expose-headers"), 0u);
  // The allowed and the foreign origin's calls both ran: for plain POST calls CORS changes
  // response headers and does not refuse.
  EXPECT_EQ(counted, 2);

  HttpResult preflight_other = curl.request(port, "OPTIONS", "", {"Origin: https://evil.example"});
  EXPECT_EQ(preflight_other.headers.count("access-control-allow-origin"), 0u);
  // Dropping the handle asks the server to stop; the log sink is taken out after that.
  handle.reset();
  platform::log::set_sink(nullptr);

  std::string all;
  for (const std::string& line : sink->lines()) all += line + "\n";
  EXPECT_NE(all.find("finished processing request"), std::string::npos) << all;
  EXPECT_NE(all.find("status=200"), std::string::npos) << all;
  EXPECT_NE(all.find("request_id=mine"), std::string::npos) << all;
}

TEST_F(ServerTest, RefusesForeignOriginsAndHostsOnLoopback) {
  start();
  CurlClient curl;
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"count"})";
  EXPECT_EQ(WsClient::upgrade_status(port, "127.0.0.1", "https://evil.example"), 403u);
  // The origin decides about upgrades: the same Host gives 101 with a listed origin and 403 with
  // another.
  EXPECT_EQ(WsClient::upgrade_status(port, "127.0.0.1", kAllowed), 101u);
  EXPECT_EQ(WsClient::upgrade_status(port, "attacker.example", ""), 403u);
  EXPECT_EQ(curl.post(port, call, {"Host: attacker.example"}).status, 403);
  EXPECT_EQ(curl.post(port, call, {"Host:"}).status, 403);  // no Host at all
  // The port in Host need not be the listener's own; the name is what counts.
  EXPECT_EQ(curl.post(port, call, {"Host: localhost:6088"}).status, 200);
  EXPECT_EQ(curl.post(port, call, {"Host: [::1]"}).status, 200);
  // Over HTTP/2 the name comes from :authority, and the same rule applies.
  EXPECT_EQ(testing::h2_post(port, call, "attacker.example:80").status, 403);
  EXPECT_EQ(testing::h2_post(port, call, "localhost").status, 200);
  // The three POST calls answered with 200. Refused requests and the bare upgrade run no method.
  EXPECT_EQ(counted, 3);
}

TEST_F(ServerTest, StopRunsAfterTheAnswerIsSent) {
  start();
  CurlClient curl;
  HttpResult answer = curl.post(port, R"({"jsonrpc":"2.0","id":9,"method":"stop"})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"jsonrpc":"2.0","id":9,"result":null})");
  EXPECT_TRUE(wait_stopped());
  // The listener is closed by now, so the client cannot connect and throws instead of returning a
  // status.
  EXPECT_THROW(curl.post(port, R"({"jsonrpc":"2.0","id":1,"method":"count"})"), std::runtime_error);
}

TEST_F(ServerTest, StopAsNotificationOverH2AndWebSocket) {
  start();
  HttpResult answer = testing::h2_post(port, R"({"jsonrpc":"2.0","method":"stop","params":null})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "");
  EXPECT_TRUE(wait_stopped());

  // Starts a second server in the same test, on a new port; the new handle takes the place of the
  // old one.
  start();
  WsClient ws(port);
  EXPECT_EQ(ws.call(R"({"jsonrpc":"2.0","id":1,"method":"stop"})"), R"({"jsonrpc":"2.0","id":1,"result":null})");
  EXPECT_TRUE(wait_stopped());
}

TEST_F(ServerTest, GracefulStopLetsRunningCallsAnswer) {
  start();
  // Written by the caller's thread and read here after join(), so it needs no lock.
  HttpResult slow;
  std::thread caller([&] {
    CurlClient curl;
    slow = curl.post(port, R"({"jsonrpc":"2.0","id":1,"method":"slow"})");
  });
  // Without this wait the stop could come before the call has begun, and the test would not show a
  // running call being finished.
  ASSERT_TRUE(platform::async::testing::eventually([&] { return slow_entered.load(); }));
  // Idle connections of every kind are closed by the stop: a WebSocket, an HTTP/2 connection
  // without streams and a connection that has sent nothing yet.
  // The server accepts in order: once it has answered the HTTP/2 preface (with its settings) and
  // then the WebSocket upgrade, it holds all three.
  asio::io_context io;
  asio::ip::tcp::socket idle_h2(io), idle_plain(io);
  idle_plain.connect({asio::ip::make_address("127.0.0.1"), port});
  idle_h2.connect({asio::ip::make_address("127.0.0.1"), port});
  // The explicit length of 9 is needed because the frame contains zero bytes, at which a plain C
  // string would end. It is an empty SETTINGS frame, which must follow the preface.
  asio::write(idle_h2, asio::buffer(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") +
                                     std::string("\0\0\0\4\0\0\0\0\0", 9)));
  pollfd settings_sent{idle_h2.native_handle(), POLLIN, 0};
  ASSERT_EQ(::poll(&settings_sent, 1, 10'000), 1) << "the HTTP/2 preface was not answered";
  WsClient idle_ws(port);
  // The slow call is still waiting on its timer at this point; join() returns once its answer has
  // arrived.
  handle->stop();
  caller.join();
  EXPECT_EQ(slow.body, R"({"jsonrpc":"2.0","id":1,"result":"done"})");
  // True only after every connection has ended, so this also proves that the three idle ones were
  // closed.
  EXPECT_TRUE(wait_stopped());
}

TEST_F(ServerTest, SilentConnectionsAreClosedAfterTheIdleTimeout) {
  // Set before start(), which copies the settings into the server.
  settings.idle_timeout = std::chrono::milliseconds(200);
  start();
  const std::string openings[] = {
      "",                                          // nothing at all
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n",    // a request that stops half-way
      std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string("\0\0\0\4\0\0\0\0\0", 9),  // h2, no stream
      // A WebSocket whose client never answers the server's pings.
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
  };
  for (const std::string& opening : openings) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    if (!opening.empty()) asio::write(socket, asio::buffer(opening));
    bool closed = false;
    // Bytes may come before the close, such as the server's settings or the upgrade response; the
    // loop reads past them.
    for (int i = 0; i < 100 && !closed; ++i) {  // at most 100 reads, each within 5 s
      pollfd fd{socket.native_handle(), POLLIN, 0};
      if (::poll(&fd, 1, 5000) != 1) break;
      char chunk[512];
      boost::system::error_code ec;
      socket.read_some(asio::buffer(chunk), ec);
      // A reset counts as closed too; it can take the place of an orderly end when the server
      // closes with unread input.
      closed = ec == asio::error::eof || ec == asio::error::connection_reset;
    }
    EXPECT_TRUE(closed) << opening.size();
  }
}

// A peer that sends a preface or a header a byte at a time, each byte well within the idle
// time-out, is closed once the whole of it is overdue: one deadline per phase, not an idle timer
// that every byte re-arms.
TEST_F(ServerTest, TrickledPrefacesAndHeadersMeetOneDeadline) {
  // At 50 ms a byte the 24-byte preface would take about 1.2 s, six times this deadline, while the
  // gaps between bytes stay at a quarter of it.
  settings.idle_timeout = std::chrono::milliseconds(200);
  start();
  const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  const std::string settings_frame("\0\0\0\4\0\0\0\0\0", 9);
  // HEADERS on stream 1 (END_HEADERS): POST, http, /, :authority 127.0.0.1, x-pad: 40 bytes.
  using namespace std::string_literals;
  // The literals are split because a hex escape takes in as many hex digits as follow, so "\x09"
  // would swallow the address's first digits. The "s" suffix keeps the zero byte inside the text.
  const std::string block = "\x83\x86\x84\x41\x09" "127.0.0.1" "\x00\x05" "x-pad" "\x28"s + std::string(40, 'a');
  // The frame header's length has three bytes, of which the first two are fixed at zero, so the
  // block must stay under 256 bytes; here it has 3 + 11 + 8 + 40 = 62.
  const std::string headers_frame =
      std::string("\0\0", 2) + static_cast<char>(block.size()) + std::string("\x01\x04\0\0\0\x01", 6) + block;
  struct Case {
    const char* name;
    std::string at_once;
    std::string trickled;
  };
  // The second row sends the preface and the settings at once, so that the deadline under test is
  // the header block's. The third never sends the blank line that would end the header.
  const Case cases[] = {
      {"HTTP/2 preface", "", preface},
      {"HTTP/2 header block", preface + settings_frame, headers_frame},
      {"HTTP/1.1 header", "", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(40, 'a')},
  };
  for (const Case& c : cases) {
    testing::RawClient client(port);
    if (!c.at_once.empty()) client.send(c.at_once);
    EXPECT_TRUE(client.closes_while_trickling(c.trickled, std::chrono::milliseconds(50))) << c.name;
  }
}

// Requests that are ambiguous (two Host or Origin fields) or that the parser refuses get a status
// before the connection closes, and no call runs.
TEST_F(ServerTest, AmbiguousAndMalformedRequestsAreAnsweredBeforeTheClose) {
  start();
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"count"})";
  // Puts the given fields first and works out Content-Length from the call, so that these requests
  // are well formed except for the doubled field.
  auto post = [&](const std::string& fields) {
    return "POST / HTTP/1.1\r\n" + fields + "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(call.size()) + "\r\n\r\n" + call;
  };
  struct Case {
    const char* name;
    std::string request;
    std::string status_line;
  };
  const Case cases[] = {
      {"two Host fields", post("Connection: close\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n"), "HTTP/1.1 400 "},
      {"two Origin fields",
       post("Connection: close\r\nHost: 127.0.0.1\r\nOrigin: " + kAllowed + "\r\nOrigin: https://evil.example\r\n"),
       "HTTP/1.1 400 "},
      {"header over 64 KiB", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(65 * 1024, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"Content-Length with Transfer-Encoding",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 "},
  };
  for (const Case& c : cases) {
    // A new connection for each case, since the server closes it after such an answer.
    testing::RawClient client(port);
    client.send(c.request);
    EXPECT_TRUE(client.answer().starts_with(c.status_line)) << c.name;
  }
  EXPECT_EQ(counted, 0);
  // Over HTTP/2 a "host" field besides :authority is refused unless it names the same.
  EXPECT_EQ(testing::h2_post(port, call, "127.0.0.1", "application/json", {{"host", "evil.example"}}).status, 400);
  // A "host" field that repeats :authority is no contradiction, so this call is served and is the
  // one counted below.
  const HttpResult same = testing::h2_post(port, call, "127.0.0.1", "application/json", {{"host", "127.0.0.1"}});
  EXPECT_EQ(same.status, 200) << same.body;
  EXPECT_EQ(counted, 1);
}

TEST_F(ServerTest, AGracefulStopClosesWebSocketsWithGoingAway) {
  start();
  WsClient ws(port);
  // A finished call shows that the session is up, so the stop meets an open, idle WebSocket.
  EXPECT_EQ(ws.call(R"({"jsonrpc":"2.0","id":1,"method":"count"})"), R"({"jsonrpc":"2.0","id":1,"result":1})");
  handle->stop();
  // 1001 is the WebSocket status for an endpoint that is going away; a connection that was just
  // dropped would carry no such code.
  EXPECT_EQ(ws.read_close(), 1001u);
  EXPECT_TRUE(wait_stopped());
}

// A body of 5,242,000 one-byte entries (under the body limit) is refused as a whole, and another
// client is answered meanwhile.
TEST_F(ServerTest, AHugeBatchIsRefusedAsAWhole) {
  start();
  std::string body = "[";
  body.reserve(10'484'001);
  // Two bytes an entry: 1 + 2 * 5,241,999 + 2 = 10,484,001 bytes, the size reserved above and
  // 1,759 under the body limit. The refusal therefore comes from the batch bound of 1000 entries.
  for (int i = 0; i < 5'241'999; ++i) body += "1,";
  body += "1]";
  ASSERT_LT(body.size(), kLimit);
  HttpResult big;
  std::thread sender([&] {
    CurlClient curl;
    big = curl.post(port, body);
  });
  CurlClient other;
  // Sent while the other thread posts the huge body, so reading that body must not keep other
  // connections from being answered.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(other.post(port, R"({"jsonrpc":"2.0","id":1,"method":"count"})").status, 200);
  sender.join();
  // One error with id null stands for the whole batch; no entry is answered on its own.
  EXPECT_EQ(big.body,
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32010,"message":"Batch is too big","data":"Exceeded max limit of 1000"}})");
}

// An HTTP/2 client session on one connection: JSON-RPC calls go out on streams of their own, and
// the answers' bodies are collected by stream. Every read waits at most 10 s.
class H2Calls {
 public:
  // Connects and queues the client's settings; nothing is written before the first send(). The
  // session gets `this` as its user data, through which the callbacks reach the object, so the
  // object must stay where it is and copying is deleted.
  explicit H2Calls(uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    timeval tv{10, 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        callbacks, [](nghttp2_session*, uint8_t, int32_t stream, const uint8_t* data, size_t size, void* user) {
          // Appends, because one body may arrive in several chunks.
          static_cast<H2Calls*>(user)->bodies[stream].append(reinterpret_cast<const char*>(data), size);
          return 0;
        });
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, [](nghttp2_session*, int32_t, uint32_t, void* user) {
      ++static_cast<H2Calls*>(user)->closed_;
      return 0;
    });
    nghttp2_session_client_new(&session_, callbacks, this);
    // The session keeps its own copy of the callbacks, so the table can be freed here.
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  H2Calls(const H2Calls&) = delete;
  H2Calls& operator=(const H2Calls&) = delete;
  ~H2Calls() { nghttp2_session_del(session_); }

  // A POST of `body` on a new stream, sent by the next send().
  int32_t submit(std::string body) {
    // The data provider below keeps a pointer to this string until the body is sent. A deque does
    // not move its elements when it grows at the end; a vector would.
    const std::string& kept = requests_.emplace_back(std::move(body));
    std::string length = std::to_string(kept.size());
    std::vector<std::pair<std::string, std::string>> fields{
        {":method", "POST"}, {":scheme", "http"}, {":authority", "127.0.0.1"}, {":path", "/"},
        {"content-type", "application/json"}, {"content-length", length}};
    std::vector<nghttp2_nv> nva;
    for (auto& [n, v] : fields)
      nva.push_back({reinterpret_cast<uint8_t*>(n.data()), reinterpret_cast<uint8_t*>(v.data()), n.size(), v.size(),
                     static_cast<uint8_t>(NGHTTP2_NV_FLAG_NONE)});
    nghttp2_data_provider provider{};
    provider.source.ptr = const_cast<std::string*>(&kept);
    provider.read_callback = [](nghttp2_session*, int32_t, uint8_t* buf, size_t, uint32_t* flags,
                                nghttp2_data_source* source, void*) -> ssize_t {
      auto& text = *static_cast<std::string*>(source->ptr);
      // Hands over the whole body in one call and marks it as the end of the data, so this client
      // is meant for short bodies.
      std::memcpy(buf, text.data(), text.size());
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      return static_cast<ssize_t>(text.size());
    };
    // Returns the id of the new stream, the key under which `bodies` collects the answer. The
    // header fields are copied by the call, so the local vectors may go.
    return nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), &provider, nullptr);
  }
  // Queues the reset; like a request, it leaves with the next send().
  void reset(int32_t stream) { nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream, NGHTTP2_CANCEL); }
  // Writes what the session has to send.
  void send() {
    const uint8_t* out = nullptr;
    ssize_t n;
    // The session lends its output buffer until the next call, so each piece is written at once.
    // Zero means that nothing is left to send.
    while ((n = nghttp2_session_mem_send(session_, &out)) > 0)
      asio::write(socket_, asio::buffer(out, static_cast<std::size_t>(n)));
  }
  // Reads until `streams` streams have closed; false when the connection ends or a read times out.
  bool receive_until_closed(std::size_t streams) {
    std::vector<uint8_t> in(64 * 1024);
    // `closed_` counts from the start of the session, so `streams` is a total and not a number of
    // further streams.
    while (closed_ < streams) {
      boost::system::error_code ec;
      std::size_t got = socket_.read_some(asio::buffer(in), ec);
      if (ec || nghttp2_session_mem_recv(session_, in.data(), got) < 0) return false;
      // Reading can make the session queue frames of its own, such as acknowledgements and window
      // updates; the server may be waiting for them.
      send();
    }
    return true;
  }
  void close() { socket_.close(); }

  std::map<int32_t, std::string> bodies;

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  nghttp2_session* session_ = nullptr;
  std::deque<std::string> requests_;  // kept until sent
  std::size_t closed_ = 0;
};

// Calls sent together on one HTTP/2 connection are each answered on their own stream, whether
// they answer at once or after a wait.
TEST_F(ServerTest, H2CallsSentTogetherAreEachAnswered) {
  start();
  H2Calls client(port);
  std::map<int32_t, std::string> expected;
  for (int i = 0; i < 12; ++i) {
    std::string id = std::to_string(i);
    // Calls 3, 7 and 11 wait 300 ms while the other nine answer at once, so answers can come back
    // in another order than the calls went out.
    if (i % 4 == 3) {
      expected[client.submit(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"slow"})")] =
          R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":"done"})";
    } else {
      expected[client.submit(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"echo","params":[)" + id + "]}")] =
          R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":[)" + id + "]}";
    }
  }
  // Writes the twelve queued requests together; submit() has sent nothing so far.
  client.send();
  ASSERT_TRUE(client.receive_until_closed(expected.size()));
  // Compares by stream id, so an answer that is right but sent on the wrong stream fails too.
  EXPECT_EQ(client.bodies, expected);
}

// An HTTP/2 call whose stream the client resets, or whose connection it closes, is cancelled
// where it waits; the connection's other work goes on.
TEST_F(ServerTest, AnAbandonedH2CallIsCancelled) {
  std::atomic<int> entered{0};
  std::atomic<int> cancelled{0};
  methods.add("wait", [&](Call) -> asio::awaitable<Reply> {
    ++entered;
    // An hour is far longer than the test waits, so in practice the timer ends by cancellation.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    // As a tuple the cancellation arrives as an error code instead of an exception, and the
    // handler can count it.
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) ++cancelled;
    co_return Reply::result("null");
  });
  start();
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"wait"})";
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "stream reset" : "connection closed");
    // A round starts with `cancelled` equal to `entered`: both are 0 in the first and 2 in the
    // second, because the reset round makes two calls.
    int before = entered;
    H2Calls client(port);
    int32_t stream = client.submit(call);
    client.send();
    ASSERT_TRUE(platform::async::testing::eventually([&] { return entered == before + 1; }));
    // The call is still waiting, so a later rise of the count comes from the reset or the close.
    EXPECT_EQ(cancelled.load(), before);
    if (reset) {
      client.reset(stream);
      client.send();
      EXPECT_TRUE(platform::async::testing::eventually([&] { return cancelled == before + 1; }));
      // The connection still serves: the same call on a new stream runs.
      client.submit(call);
      client.send();
      EXPECT_TRUE(platform::async::testing::eventually([&] { return entered == before + 2; }));
    }
    client.close();
    // Closing the connection cancels what still waits on it: the second call of the reset round (2
    // of 2), or the one call of the other round (3 of 3).
    EXPECT_TRUE(platform::async::testing::eventually([&] { return cancelled == entered; }));
  }
}

TEST_F(ServerTest, BindFailureCarriesTheSystemText) {
  start();
  try {
    // The first server still listens on this port; setting the reuse option does not permit two
    // listeners on it.
    Server::bind(runtime.executor(), Address{"127.0.0.1", port}, settings);
    FAIL() << "bound twice";
  } catch (const BindError& e) {
    EXPECT_STREQ(e.what(), "Address already in use");
  }
  // Fails while the text is parsed, before a socket is opened, and is still reported as a
  // BindError.
  EXPECT_THROW(Server::bind(runtime.executor(), Address{"not an ip", 0}, settings), BindError);
}

}  // namespace
}  // namespace platform::jsonrpc
