/*
 * Sends requests through a real LayerStack with a stub service innermost that returns a chosen
 * status or throws. The helper runs the context until idle before handing back the response, so
 * the tests can read results synchronously. The logging test also installs a memory sink for each
 * case and removes it before inspecting the captured lines.
 */
#include "platform/jsonrpc/layers.hpp"

#include "platform/async/runtime.hpp"
#include "platform/async/test_support.hpp"
#include "platform/log/outputs.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace platform::jsonrpc {
namespace {

namespace asio = boost::asio;

class LayersTest : public platform::async::testing::AsyncTest {
 protected:
  // Runs `request` through `layers` and an inner service answering `status` (throwing when 0).
  std::optional<HttpResponse> run(std::vector<Layer> layers, HttpRequest& request, unsigned status) {
    Next inner = [status](HttpRequest&) -> asio::awaitable<HttpResponse> {
      if (status == 0) throw std::runtime_error("no response");
      HttpResponse response;
      response.status = status;
      co_return response;
    };
    std::optional<HttpResponse> out;
    // The coroutine holds references to `request`, `inner` and `out`, so it has to finish before
    // this function returns; the check below confirms that it did.
    auto task = start(drive(std::move(layers), request, inner, out));
    platform::async::run_until_idle(ctx);
    EXPECT_TRUE(task.is_finished());
    return out;
  }

  static asio::awaitable<void> drive(std::vector<Layer> layers, HttpRequest& request, const Next& inner,
                                     std::optional<HttpResponse>& out) {
    // Swallowing the exception leaves `out` empty, which is how a failure without a response
    // appears to the caller of run.
    try {
      out = co_await LayerStack(std::move(layers), inner)(request);
    } catch (const std::exception&) {
    }
  }
};

TEST_F(LayersTest, RequestIdIsMadeOnlyWhenMissingAndCopiedBack) {
  // The id layer comes first, hence outermost, so the propagation layer finds the made id on the
  // request.
  std::vector<Layer> layers{request_id_layer([](const HttpRequest&) { return std::string("req_made"); }),
                            propagate_request_id_layer()};
  HttpRequest fresh;
  EXPECT_EQ(*run(layers, fresh, 200)->headers.find("x-request-id"), "req_made");
  EXPECT_EQ(fresh.context.request_id(), "req_made");

  HttpRequest given;
  // Not visible ASCII, yet it must come back byte for byte: an existing id is neither checked nor
  // replaced.
  given.headers.set("x-request-id", "caf\xC3\xA9");
  EXPECT_EQ(*run(layers, given, 200)->headers.find("x-request-id"), "caf\xC3\xA9");

  HttpRequest probe;
  std::string id = make_request_id(probe);
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id.substr(0, 4), "req_");
  // Skips the prefix and the 12 hexadecimal digits that precede the version digit in a UUID.
  EXPECT_EQ(id[4 + 12], '4');  // version 4
  EXPECT_NE(id, make_request_id(probe));
}

TEST_F(LayersTest, RequestLogReportsStatusAndFailures) {
  struct Case {
    unsigned status;  // 0: the inner layers fail without a response
    bool finished;
    bool failed;
  };
  // A 4xx counts as an ordinary finish, a 5xx produces both lines, and a thrown failure has no
  // status and so only the error line.
  const Case cases[] = {{200, true, false}, {403, true, false}, {503, true, true}, {0, false, true}};
  for (const Case& c : cases) {
    auto sink = std::make_shared<platform::log::MemorySink>(platform::log::Level::Debug);
    platform::log::set_sink(sink);
    HttpRequest request;
    request.method = "POST";
    request.target = "/";
    // The hex escape ends at 'i', which is not a hexadecimal digit, so the value holds the single
    // byte 0x01 between "bad" and "id".
    request.headers.set("x-request-id", "bad\x01id");
    run({request_logging_layer("test::rpc")}, request, c.status);
    // The local shared_ptr keeps the captured lines readable after the sink is uninstalled.
    platform::log::set_sink(nullptr);
    std::string all;
    for (const std::string& line : sink->lines()) all += line + "\n";
    EXPECT_EQ(all.find("finished processing request") != std::string::npos, c.finished) << all;
    EXPECT_EQ(all.find("response failed") != std::string::npos, c.failed) << all;
    if (c.finished) {
      EXPECT_NE(all.find("status=" + std::to_string(c.status)), std::string::npos) << all;
    }
    EXPECT_EQ(all.find("request_id="), std::string::npos) << all;  // a control byte: not recorded
  }
}

}  // namespace
}  // namespace platform::jsonrpc
