/*
 * Exercises the service by sending it request bodies and comparing the complete response text. A
 * shared fixture registers small handlers, runs the coroutine on the test executor until idle and
 * hands back the answer as a string. Handlers leave traces in fixture fields, so a test can tell
 * that a notification ran although it produced no answer. Log output is captured in memory for the
 * call logger test, and the final tests check text cutting and the method table without a service.
 */
#include "platform/jsonrpc/service.hpp"

#include "platform/async/runtime.hpp"
#include "platform/async/test_support.hpp"
#include "platform/log/outputs.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <stdexcept>

namespace platform::jsonrpc {
namespace {

namespace asio = boost::asio;

// GoogleTest builds a new fixture for each test, so the counters start afresh there, but they keep
// adding up over several answer() calls within one test.
class ServiceTest : public platform::async::testing::AsyncTest {
 protected:
  ServiceTest() {
    // Returns the params text untouched, so the space in [1, "a"] must survive into the response.
    // Absent params become null.
    methods.add("echo", [](Call call) -> asio::awaitable<Reply> {
      co_return Reply::result(call.params ? std::string(*call.params) : "null");
    });
    // Throws a nested pair so that the error reply has a cause to join: the outer "write failed"
    // and the inner "disk full" are expected as "write failed: disk full".
    methods.add("fail", [](Call) -> asio::awaitable<Reply> {
      try {
        try {
          throw std::runtime_error("disk full");
        } catch (...) {
          std::throw_with_nested(std::runtime_error("write failed"));
        }
      } catch (const std::exception& e) {
        co_return Reply::error(ErrorObject::from_error(e));
      }
      co_return Reply::result("null");
    });
    methods.add("throw", [](Call) -> asio::awaitable<Reply> {
      throw std::runtime_error("handler bug");
      // Never reached, but the co_return makes this lambda a coroutine. The exception therefore
      // appears when the service awaits it, not when it calls it.
      co_return Reply::result("null");
    });
    // 500 characters plus two quotes make a 502-byte result, over the fixture's 400-byte limit
    // before the envelope is even added.
    methods.add("big", [](Call) -> asio::awaitable<Reply> { co_return Reply::result("\"" + std::string(500, 'x') + "\""); });
    methods.add("count", [this](Call) -> asio::awaitable<Reply> {
      ++counted;
      co_return Reply::result("null");
    });
    // Queues a probe on the executor that records how many entries had run when it got its turn.
    methods.add("probe", [this](Call) -> asio::awaitable<Reply> {
      asio::post(ctx, [this] { probe_saw = counted; });
      co_return Reply::result("null");
    });
    // Refuses a params object, quoting it as a params reader's error text would.
    methods.add("set_secret", [](Call call) -> asio::awaitable<Reply> {
      // Only an object is refused. Array params succeed, so the same method can show both a
      // redacted request and a redacted error.
      if (call.params && call.params->starts_with("{"))
        co_return Reply::error(ErrorObject::invalid_params("bad params " + std::string(*call.params)));
      co_return Reply::result("null");
    });
    methods.add("get_secret", [](Call) -> asio::awaitable<Reply> { co_return Reply::result(R"("abandon ability")"); });
  }

  // The answer of a service with `logger` to `body`; "<none>" when nothing is answered.
  std::string answer(std::string_view body, CallLoggerSettings logger = {}, std::size_t max_batch = 1000) {
    // The table is copied into the service, which leaves the fixture's own table usable for the
    // next call. The response limit is fixed at 400 bytes.
    Service service(methods, 400, max_batch, std::move(logger));
    RequestContext context;
    // The coroutine holds references to the service and context, both locals here, so it has to
    // finish before this function returns.
    auto task = start(run(service, body, context));
    platform::async::run_until_idle(ctx);
    // `result` is not cleared between calls, so a request that never finished would hand back the
    // previous answer; this check exposes that.
    EXPECT_TRUE(task.is_finished());
    return result;
  }

  asio::awaitable<void> run(const Service& service, std::string_view body, RequestContext& context) {
    auto out = co_await service.process(body, context);
    result = out ? *out : "<none>";
  }

  MethodTable methods;
  int counted = 0;
  // Stays at -1 until the queued probe runs, which keeps "never ran" apart from "ran before any
  // count", recorded as 0.
  int probe_saw = -1;
  std::string result;
};

// The cases also fix which id an error carries: a parsed body lacking "jsonrpc" keeps its id 1,
// while one missing its closing brace gets null, although an id can be seen in the text.
TEST_F(ServiceTest, AnswersCallsAndErrors) {
  struct Case {
    std::string body;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"echo","params":[1, "a"]})",
       R"({"jsonrpc":"2.0","id":7,"result":[1, "a"]})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"echo","params":null})", R"({"jsonrpc":"2.0","id":7,"result":null})"},
      {R"({"jsonrpc":"2.0","id":"s","method":"nope"})",
       R"({"jsonrpc":"2.0","id":"s","error":{"code":-32601,"message":"Method not found"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"fail"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"write failed: disk full"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"throw"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Internal error"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"big"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32008,"message":"Response is too big","data":"Exceeded max limit of 400"}})"},
      {R"({"id":1,"method":"echo"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"echo")",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {"[]", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","method":"count"})", "<none>"},
      {R"({"jsonrpc":"2.0","method":"nope"})", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.body), c.answer) << c.body;
  EXPECT_EQ(counted, 1);
}

// Ids come back character for character, so -1.5e3 must not turn into -1500. An explicit null id
// still marks a call that gets an answer, unlike a missing id.
TEST_F(ServiceTest, EchoesIdsOfEveryType) {
  for (std::string id : {"0", "-1.5e3", R"("req")", "null", "true", "[1,2]", R"({"a":{}})"}) {
    EXPECT_EQ(answer(R"({"jsonrpc":"2.0","method":"echo","id":)" + id + "}"),
              R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":null})");
  }
}

// Mixes calls, a notification and a non-object to check order and separators. In the last case
// each answer is 286 bytes and would pass alone, but two of them with a comma and brackets make
// 575, over the limit of 400.
TEST_F(ServiceTest, BatchAnswersEveryCallButNotNotifications) {
  EXPECT_EQ(answer(R"([{"jsonrpc":"2.0","id":1,"method":"echo","params":[1]},
                       {"jsonrpc":"2.0","method":"count"},
                       {"jsonrpc":"2.0","id":2,"method":"nope"},
                       5,
                       {"jsonrpc":"2.0","id":3,"method":"throw"}])"),
            R"([{"jsonrpc":"2.0","id":1,"result":[1]},)"
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found"}},)"
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}},)"
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"Internal error"}}])");
  EXPECT_EQ(answer(R"([{"jsonrpc":"2.0","method":"count"},{"jsonrpc":"2.0","method":"count"}])"), "<none>");
  // One count comes from the first batch and two from the batch made up of notifications.
  EXPECT_EQ(counted, 3);
  // A batch whose answer is above the limit is replaced as a whole.
  EXPECT_EQ(answer(R"([{"jsonrpc":"2.0","id":1,"method":"echo","params":")" + std::string(250, 'a') +
                   R"("},{"jsonrpc":"2.0","id":2,"method":"echo","params":")" + std::string(250, 'a') + R"("}])"),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32008,"message":"Response is too big","data":"Exceeded max limit of 400"}})");
}

// A batch over the entry bound is refused with one error before any entry runs.
TEST_F(ServiceTest, ABatchOverItsBoundIsRefusedUnrun) {
  std::string batch = "[";
  for (int i = 0; i < 4; ++i) batch += std::string(i ? "," : "") + R"({"jsonrpc":"2.0","id":1,"method":"count"})";
  batch += "]";
  EXPECT_EQ(answer(batch, {}, 3),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32010,"message":"Batch is too big","data":"Exceeded max limit of 3"}})");
  EXPECT_EQ(counted, 0);
  // Four answers of 38 bytes, three commas and two brackets: 152 + 5 = 157 bytes.
  EXPECT_EQ(answer(batch, {}, 4).size(), 4 * 38 + 5u);
  EXPECT_EQ(counted, 4);
}

// The batch's answer is counted as it grows: the entry that takes it past the limit is the last
// one run. Each answer here is 38 bytes; the eleventh takes "[...]" past 400.
TEST_F(ServiceTest, ABatchStopsAtTheEntryThatTakesItsAnswerPastTheLimit) {
  std::string batch = "[";
  for (int i = 0; i < 50; ++i) batch += std::string(i ? "," : "") + R"({"jsonrpc":"2.0","id":1,"method":"count"})";
  batch += "]";
  EXPECT_EQ(answer(batch),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32008,"message":"Response is too big","data":"Exceeded max limit of 400"}})");
  EXPECT_EQ(counted, 11);
}

// Work queued on the executor while a batch runs gets its turn between two entries, not after
// the whole batch.
TEST_F(ServiceTest, ABatchLetsOtherWorkRunBetweenItsEntries) {
  std::string batch = R"([{"jsonrpc":"2.0","method":"probe"})";
  for (int i = 0; i < 999; ++i) batch += R"(,{"jsonrpc":"2.0","method":"count"})";
  batch += "]";
  EXPECT_EQ(answer(batch), "<none>");
  EXPECT_EQ(counted, 999);
  EXPECT_GE(probe_saw, 0);
  EXPECT_LT(probe_saw, 10);
}

TEST_F(ServiceTest, CallLoggerCutsTextsAndHidesSecretsInBatches) {
  auto sink = std::make_shared<platform::log::MemorySink>(platform::log::Level::Trace);
  // The sink is installed for the whole process, so it must be removed again before the test ends,
  // or later tests would log into it.
  platform::log::set_sink(sink);
  CallLoggerSettings logger;
  logger.max_length = 60;
  logger.redact = [](std::string_view method) {
    // The fields are set by position, params first and result second: set_secret hides what is
    // sent, get_secret what comes back.
    return Redaction{method == "set_secret", method == "get_secret"};
  };
  answer(R"([{"jsonrpc":"2.0","id":1,"method":"set_secret","params":["abandon ability"]},)"
         R"({"jsonrpc":"2.0","id":2,"method":"get_secret"}])",
         logger);
  answer(R"({"jsonrpc":"2.0","id":3,"method":"get_secret"})", logger);
  // The handler refuses these object params, but a notification drops its error, so the secret
  // could reach the call log only through the request text.
  answer(R"({"jsonrpc":"2.0","method":"set_secret","params":{"words":"abandon ability"}})", logger);
  // Its error answer quotes the params: message and data are left out, the code stays (the
  // logged text is cut after the message's first characters here).
  EXPECT_NE(answer(R"({"jsonrpc":"2.0","id":5,"method":"set_secret","params":{"words":"abandon ability"}})", logger)
                .find("abandon"),
            std::string::npos);
  answer(R"({"jsonrpc":"2.0","id":4,"method":"echo","params":[")" + std::string(100, 'z') + R"("]})", logger);
  platform::log::set_sink(nullptr);

  std::string all;
  for (const std::string& line : sink->lines()) all += line + "\n";
  // The answer to the call with id 5 did contain this word, so its absence here shows that the log
  // was given the redacted form and not the text sent to the client.
  EXPECT_EQ(all.find("abandon"), std::string::npos) << all;
  // The last fragment ends in "<r" because of the 60-character cut: the id 5 error has 58
  // characters up to and including the quote that opens its message, which leaves room for two
  // more.
  for (std::string_view text : {"batch request = ", "batch response = ", "notification request = ", "request = ",
                                "response = ", "<redacted>", "method_call", "notification",
                                R"("error":{"code":-32602,"message":"<r)"})
    EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
  // The echo call's request text is cut to its first 60 characters.
  std::string cut = R"({"jsonrpc":"2.0","id":4,"method":"echo","params":[")" + std::string(9, 'z');
  // The text before the z run is 51 characters long, so nine z's fill the 60. The space after them
  // shows that the text stops there, and the next check rules out a tenth.
  EXPECT_NE(all.find(cut + " "), std::string::npos) << all;
  EXPECT_EQ(all.find(cut + "z"), std::string::npos) << all;
}

// Each accented letter takes two bytes, so two characters keep four bytes; a cut at two bytes
// would keep just one letter. Text shorter than the limit comes back whole.
TEST(CutText, CountsCharactersNotBytes) {
  EXPECT_EQ(cut_text("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(cut_text("abc", 5), "abc");
}

TEST(MethodTable, RefusesDuplicatesWholeGroupAtATime) {
  MethodTable table, group;
  auto h = [](Call) -> asio::awaitable<Reply> { co_return Reply::result("null"); };
  table.add("a", h);
  group.add("b", h);
  // The clashing name is added after the new one, so a merge that inserted entries before finding
  // the clash could leave "b" behind.
  group.add("a", h);
  EXPECT_THROW(table.add("a", h), DuplicateMethod);
  try {
    table.merge(group);
    FAIL();
  } catch (const DuplicateMethod& e) {
    EXPECT_STREQ(e.what(), "Method: a was already registered");
  }
  // The failed merge must leave the table as it was, without the group's valid entry.
  EXPECT_EQ(table.find("b"), nullptr);
}

}  // namespace
}  // namespace platform::jsonrpc
