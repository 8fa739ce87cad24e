/*
 * Tests the adapter from request text to answer text. A fake handler is put in a real method table
 * and service, each request runs on the test's own io context until nothing is left to do, and the
 * answer is compared as a string. The fake notes the arguments it was given, which shows whether a
 * call got past the params reader. The fake and the request context live as long as one test, so
 * recorded calls and a stop request carry over between its calls. Tests that read the log install
 * a memory sink and must take it out again.
 */
#include "app/rpc_server/adapter.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/rpc_server/jobs.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/test_support.hpp"
#include "platform/jsonrpc/service.hpp"
#include "platform/log/outputs.hpp"
#include "rpc-api/node.hpp"
#include "rpc-api/wallet.hpp"

namespace quorvel_node::rpc_server {
namespace {

namespace asio = boost::asio;
namespace api = halvern_app_rpc_api;
namespace jsonrpc = platform::jsonrpc;
using api::node::get_block::untyped::GetBlock;

using FakeMethods = std::tuple<GetBlock, api::wallet::CreateTransfer, api::wallet::Mine, api::wallet::GameBuy,
                               api::node::GameAccount, api::node::Stop, api::wallet::SetSeedFromMnemonic,
                               api::wallet::GenerateMnemonic>;

// Keeps an absent fee apart from a fee of 0, which gives "0".
std::string text_of(const std::optional<uint64_t>& v) { return v ? std::to_string(*v) : "absent"; }

// Each std::throw_with_nested has to run inside a catch block, because it captures the exception
// being handled. The outermost error is therefore "node error", holding "state error", holding
// "disk full", and the expected message lists them in that order.
[[noreturn]] void throw_chain() {
  try {
    try {
      throw platform::Error("disk full");
    } catch (...) {
      std::throw_with_nested(platform::Error("state error"));
    }
  } catch (...) {
    std::throw_with_nested(platform::Error("node error"));
  }
}

// The co_return makes this a coroutine, so the fatal stop is raised when the job runs and not
// where broken_job() is called.
asio::awaitable<int> broken_job() {
  platform::fatal("job invariant");
  co_return 0;
}

// Records each call's decoded arguments; create_transfer's value picks a failure.
class Fake : public api::ServerOf<FakeMethods> {
 public:
  explicit Fake(asio::any_io_executor jobs) : jobs_(std::move(jobs)) {}
  // Handlers add their entry before they fail or return, so a failing call is recorded as well.
  // game_account and set_seed_from_mnemonic add nothing.
  std::vector<std::string> calls;

  asio::awaitable<std::optional<api::node::get_block::untyped::Response>> handle(GetBlock, GetBlock::Params p) override {
    calls.push_back("get_block " + p.block_hash.to_string() + " " +
                    (p.verbose ? (*p.verbose ? "true" : "false") : "absent"));
    // An empty optional is written as JSON null, so get_block answers a result and not an error.
    co_return std::nullopt;
  }
  asio::awaitable<halvern_types::hashes::Txid> handle(api::wallet::CreateTransfer,
                                                      api::wallet::CreateTransfer::Params p) override {
    calls.push_back("create_transfer " + p.dest.as_base58() + " " + std::to_string(p.value_sats) + " " +
                    std::to_string(p.fee_sats));
    // Values 3 to 6 each leave by another route: 3 throws a chain of platform::Error (code -1), 4
    // a standard exception, 5 a fatal stop in the handler itself, 6 a fatal stop inside an awaited
    // job. The last three must all end as -32603. Other values return the default Txid.
    if (p.value_sats == 3) throw_chain();
    if (p.value_sats == 4) throw std::logic_error("handler bug");
    if (p.value_sats == 5) platform::fatal("broken invariant");
    if (p.value_sats == 6) co_await run_job(jobs_, broken_job());
    co_return halvern_types::hashes::Txid{};
  }
  asio::awaitable<void> handle(api::wallet::Mine, api::wallet::Mine::Params p) override {
    calls.push_back("mine " + text_of(p.fee));
    co_return;
  }
  asio::awaitable<api::JsonValue> handle(api::wallet::GameBuy, api::wallet::GameBuy::Params p) override {
    calls.push_back("game_buy " + std::to_string(p.keys));
    // The keys are out of alphabetical order on purpose of the check in ResultsAndStop: a writer
    // that parsed and sorted them would change the text.
    co_return api::JsonValue{R"({"b":1,"a":2})"};
  }
  asio::awaitable<api::JsonValue> handle(api::node::GameAccount, api::node::GameAccount::Params) override {
    // With the co_return after it this is a coroutine, so the error surfaces when the adapter
    // awaits the operation, not when it calls handle.
    throw platform::Error("an account key is 64 hex characters");
    co_return api::JsonValue{};
  }
  asio::awaitable<void> handle(api::node::Stop, api::NoParams) override {
    calls.push_back("stop");
    co_return;
  }
  asio::awaitable<void> handle(api::wallet::SetSeedFromMnemonic, api::wallet::SetSeedFromMnemonic::Params) override {
    co_return;
  }
  asio::awaitable<std::string> handle(api::wallet::GenerateMnemonic, api::NoParams) override {
    calls.push_back("generate_mnemonic");
    // MnemonicsStayOutOfTheTraceLog searches the log for pieces of this phrase, so both must
    // change together.
    co_return "abandon ability able";
  }

 private:
  asio::any_io_executor jobs_;
};

class AdapterTest : public platform::async::testing::AsyncTest {
 protected:
  // Jobs get the executor of the test's own context, so the run in answer() drives them along with
  // the request.
  AdapterTest() : fake(std::make_shared<Fake>(ctx.get_executor())) {}

  // The service's answer to `body` ("<none>" for no answer).
  std::string answer(std::string_view body) {
    jsonrpc::CallLoggerSettings logger;
    // Without this the logger would not know which calls carry mnemonics, and the trace log test
    // would fail.
    logger.redact = redaction_of;
    jsonrpc::Service service(into_rpc<FakeMethods>(fake), 10'000, 1'000, logger);
    std::string out;
    // The coroutine keeps references to `service` and `out` and a view of `body`, so it has to
    // finish before this function returns; the is_finished check below reports a call that is
    // still waiting.
    auto task = start(run(service, body, out));
    platform::async::run_until_idle(ctx);
    EXPECT_TRUE(task.is_finished());
    return out;
  }
  asio::awaitable<void> run(const jsonrpc::Service& service, std::string_view body, std::string& out) {
    auto answered = co_await service.process(body, context);
    out = answered ? *answered : "<none>";
  }
  // The answer to a call of `method` with raw `params`.
  std::string call(std::string_view method, std::string_view params) {
    // `params` is pasted in as raw JSON, so a string argument must bring its own quotes.
    return answer(R"({"jsonrpc":"2.0","id":1,"method":")" + std::string(method) + R"(","params":)" +
                  std::string(params) + "}");
  }
  std::string last_call() { return fake->calls.empty() ? "<none>" : fake->calls.back(); }

  std::shared_ptr<Fake> fake;
  jsonrpc::RequestContext context;
};

// One repeated digit reads the same in either byte order, so the expected text does not depend on
// how a hash is printed.
const std::string kHash(64, 'a');
const std::string kAddr = halvern_types::address::Address().as_base58();

std::string ok(std::string_view result) { return R"({"jsonrpc":"2.0","id":1,"result":)" + std::string(result) + "}"; }
// `data` is JSON text too. An empty one leaves the object unfinished, which the prefix check on
// unreadable params makes use of.
std::string invalid(std::string_view data) {
  return R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params","data":)" +
         std::string(data) + "}}";
}

TEST_F(AdapterTest, ParamsReachTheHandlerByPositionOrName) {
  struct Case {
    std::string method, params, call;
  };
  const std::string h = "\"" + kHash + "\"";
  // The cases cover what the reader tolerates: null or a missing entry counts as absent, surplus
  // positions and unknown names are ignored, names may be snake_case or camelCase, and their order
  // is free.
  const std::vector<Case> cases = {
      {"get_block", "[" + h + "]", "get_block " + kHash + " absent"},
      {"get_block", "[" + h + ",null]", "get_block " + kHash + " absent"},
      {"get_block", "[" + h + ",true,5]", "get_block " + kHash + " true"},
      {"get_block", R"({"blockHash":)" + h + R"(,"verbose":false})", "get_block " + kHash + " false"},
      {"get_block", R"({"verbose":true,"block_hash":)" + h + "}", "get_block " + kHash + " true"},
      {"get_block", R"({"block_hash":)" + h + R"(,"other":[1,{"x":2}]})", "get_block " + kHash + " absent"},
      {"mine", "[]", "mine absent"},
      {"mine", "{}", "mine absent"},
      {"mine", "[null]", "mine absent"},
      {"mine", "[5000]", "mine 5000"},
      {"mine", R"({"fee":7})", "mine 7"},
      {"create_transfer", R"({"feeSats":2,"dest":")" + kAddr + R"(","value_sats":1})",
       "create_transfer " + kAddr + " 1 2"},
      {"game_buy", "[1000]", "game_buy 1000"},
  };
  for (const Case& c : cases) {
    // Clearing first keeps an entry of the previous case from passing for this one.
    fake->calls.clear();
    std::string got = call(c.method, c.params);
    EXPECT_EQ(last_call(), c.call) << c.method << " " << c.params;
    EXPECT_EQ(got.find("error"), std::string::npos) << got;
  }
  // Methods without parameters never look at params.
  for (std::string params : {"null", "[]", "[1,2]", R"({"nothing":1})", "\"text\""}) {
    EXPECT_EQ(call("generate_mnemonic", params), ok(R"("abandon ability able")")) << params;
  }
}

TEST_F(AdapterTest, UnreadableParamsAnswerInvalidParamsWithoutACall) {
  struct Case {
    std::string method, params, data_part;
  };
  const std::string h = "\"" + kHash + "\"";
  // A missing value is reported by name for an object but as "No more params" for an array, and
  // null behaves like an empty array. An empty data_part matches any text, so those cases check
  // just the code and message.
  const std::vector<Case> cases = {
      {"get_block", R"({"block_hash":)" + h + R"(,"blockHash":)" + h + "}", "duplicate field `block_hash`"},
      {"create_transfer", R"([")" + kAddr + R"(",1])", "No more params"},
      {"create_transfer", R"({"dest":")" + kAddr + R"(","valueSats":1})", "missing field `fee_sats`"},
      {"create_transfer", "5", ""},
      {"create_transfer", "\"text\"", ""},
      {"create_transfer", "null", "No more params"},
      {"game_buy", "[70000]", ""},
      {"get_block", "[\"zz\"]", ""},
  };
  for (const Case& c : cases) {
    fake->calls.clear();
    std::string got = call(c.method, c.params);
    // invalid("") ends in "}}"; cutting these two characters leaves everything up to and including
    // "data":, a prefix that fits whatever text the reader gives.
    EXPECT_TRUE(got.starts_with(invalid("").substr(0, invalid("").size() - 2))) << c.params << " " << got;
    EXPECT_NE(got.find(c.data_part), std::string::npos) << c.params << " " << got;
    EXPECT_TRUE(fake->calls.empty()) << c.params;
  }
}

TEST_F(AdapterTest, FailuresMapToTheirCodes) {
  // Left open after "value_sats": so that each call below appends its number and the closing
  // brace, as in "3}".
  const std::string transfer = R"({"dest":")" + kAddr + R"(","fee_sats":0,"value_sats":)";
  // A handler's error chain: -1, the texts joined by ": ", no data.
  EXPECT_EQ(call("create_transfer", transfer + "3}"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"node error: state error: disk full"}})");
  EXPECT_EQ(call("game_account", R"(["xyz"])"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"an account key is 64 hex characters"}})");
  // No error of the call: -32603 without data, the text only in an ERROR line; the next call is
  // served.
  auto sink = std::make_shared<platform::log::MemorySink>(platform::log::Level::Error);
  platform::log::set_sink(sink);
  const std::string internal = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Internal error"}})";
  for (std::string value : {"4", "5", "6"}) {
    EXPECT_EQ(call("create_transfer", transfer + value + "}"), internal) << value;
    // The same handler must still serve a call after each failure; mine has no result, hence null.
    EXPECT_EQ(call("mine", "[1]"), ok("null"));
  }
  // Removes the sink before its lines are read, so later tests do not log into it; the local
  // pointer keeps the lines alive.
  platform::log::set_sink(nullptr);
  std::string all;
  for (const std::string& line : sink->lines()) all += line + "\n";
  for (std::string text : {"handler bug", "broken invariant", "job invariant"})
    EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
}

TEST_F(AdapterTest, ResultsAndStop) {
  EXPECT_EQ(call("get_block", "[\"" + kHash + "\"]"), ok("null"));
  // Value 1 picks no failure, so the default Txid comes back as 64 zeros.
  EXPECT_EQ(call("create_transfer", R"([")" + kAddr + R"(",1,2])"), ok("\"" + std::string(64, '0') + "\""));
  EXPECT_EQ(call("game_buy", "[1]"), ok(R"({"b":1,"a":2})"));
  // The calls above share this context, so this shows that they did not ask for a stop.
  EXPECT_FALSE(context.stop_requested());
  // `stop` answers null (nothing for a notification) and asks the server to stop afterwards.
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","method":"stop"})"), "<none>");
  EXPECT_EQ(last_call(), "stop");
  // The request is noted even though a notification gets no answer.
  EXPECT_TRUE(context.stop_requested());
}

TEST_F(AdapterTest, MnemonicsStayOutOfTheTraceLog) {
  // Trace level lets the sink take the request and response lines, where a mnemonic would show up.
  auto sink = std::make_shared<platform::log::MemorySink>(platform::log::Level::Trace);
  platform::log::set_sink(sink);
  const std::string phrase = R"("abandon ability able")";
  call("set_seed_from_mnemonic", "[" + phrase + "]");
  call("set_seed_from_mnemonic", R"({"mnemonic":)" + phrase + "}");
  call("set_seed_from_mnemonic", "[5]");                                   // invalid params quote nothing
  call("set_seed_from_mnemonic", R"({"mnemonic":)" + phrase + R"(,"mnemonic":1})");  // the reader quotes
  call("generate_mnemonic", "[]");
  // A batch is logged as well, so both secret methods are sent once more inside one.
  answer(R"([{"jsonrpc":"2.0","id":1,"method":"set_seed_from_mnemonic","params":[)" + phrase +
         R"(]},{"jsonrpc":"2.0","id":2,"method":"generate_mnemonic"}])");
  platform::log::set_sink(nullptr);
  std::string all;
  for (const std::string& line : sink->lines()) all += line + "\n";
  // Proves that requests were logged at all; with an empty log the two checks below would pass
  // without testing anything.
  EXPECT_NE(all.find("request = "), std::string::npos) << all;
  // The two fragments cover the first and the last two words, so a phrase cut short at either end
  // is still found.
  EXPECT_EQ(all.find("abandon ability"), std::string::npos) << all;
  EXPECT_EQ(all.find("ability able"), std::string::npos) << all;
}

}  // namespace
}  // namespace quorvel_node::rpc_server
