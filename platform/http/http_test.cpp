#include "platform/http/http.hpp"

#include "platform/http/test_server.hpp"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

using testing::Behaviour;
using testing::LoopbackServer;

Request post(const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return Request{.url = url, .post_body = R"({"a":1})", .headers = {"x-request-id: abc"}, .timeout = timeout,
                 .max_body = 16};
}

TEST(Http, PostsTheBodyWithItsHeadersAndKeepsTheAnswer) {
  LoopbackServer server(Behaviour::Answer, LoopbackServer::reply(200, "[1,2]"));
  const Response response = perform(post(server.url()));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.text(), "[1,2]");
  EXPECT_FALSE(response.truncated);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("POST / HTTP/1.1\r\n"));
  EXPECT_NE(requests[0].find("\r\nx-request-id: abc\r\n"), std::string::npos);
  EXPECT_TRUE(requests[0].ends_with("\r\n\r\n{\"a\":1}"));
}

TEST(Http, AnswersAndFaultsOfTheServer) {
  LoopbackServer long_body(Behaviour::Answer, LoopbackServer::reply(200, std::string(17, 'x')));
  const Response cut = perform(post(long_body.url()));
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.body.size(), 16u);

  // A complete answer stands even when the server then resets the connection.
  LoopbackServer reset(Behaviour::AnswerThenReset, LoopbackServer::reply(200, "null"));
  EXPECT_EQ(perform(post(reset.url())).text(), "null");

  struct Case {
    std::string name;
    std::function<void()> run;
    Error::Kind kind;
    std::string text;
  };
  LoopbackServer rejecting(Behaviour::Answer, LoopbackServer::reply(503, ""));
  LoopbackServer closing(Behaviour::Close);
  LoopbackServer silent(Behaviour::Silent);
  const auto refused_port = testing::closed_port();
  const std::vector<Case> cases = {
      {"status", [&] { perform(post(rejecting.url())); }, Error::Kind::Status, "HTTP status 503"},
      {"closed unanswered", [&] { perform(post(closing.url())); }, Error::Kind::Transport, "Empty reply from server"},
      {"unanswered", [&] { perform(post(silent.url(), std::chrono::milliseconds(200))); }, Error::Kind::Timeout, ""},
      {"zero time-out", [&] { perform(post(silent.url(), std::chrono::milliseconds(0))); }, Error::Kind::Timeout,
       "Operation timed out"},
      {"refused", [&] { perform(post("http://127.0.0.1:" + std::to_string(refused_port) + "/")); },
       Error::Kind::Connect, "could not connect to 127.0.0.1:" + std::to_string(refused_port) + ": Connection refused"},
      {"scheme", [&] { perform(post("ftp://127.0.0.1/")); }, Error::Kind::Transport, ""},
  };
  for (const auto& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << platform::render_chain(e);
      if (!c.text.empty()) {
        EXPECT_EQ(platform::render_chain(e), c.text) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace platform::http
