/*
 * Runs whole command lines against local servers and checks the request body, the printed text or
 * the error report. run_against puts the server's URL before the words and hands them to
 * run_words, which parses and executes them and returns a Ran; sent uses the same path but looks
 * only at what the server received. Most tests use a loopback server with a canned reply, while
 * the last one uses the real JSON-RPC server to check that both sides agree on the format.
 */
#include "cli/handle_command.hpp"

#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "platform/error/error.hpp"
#include "platform/http/test_server.hpp"
#include "platform/jsonrpc/layers.hpp"
#include "platform/jsonrpc/server.hpp"

namespace halvern_app_cli_lib {
namespace {

using platform::http::testing::Behaviour;
using platform::http::testing::LoopbackServer;

// A finished command fills out and leaves report empty; a failed one does the opposite with status
// 1. When parsing itself ends the run, the parser's text goes to report whatever its status is.
struct Ran {
  int status = 0;
  std::string out;     // the result text
  std::string report;  // the error report
};

// Parses and runs one command line as the program does, without printing.
Ran run_words(std::vector<std::string> words) {
  // Parsing gives either a Cli to run or an Outcome that ends the program early, in which case no
  // runtime is started.
  auto parsed = Cli::parse("quorvel-node-cli", words);
  if (auto* outcome = std::get_if<platform::args::Outcome>(&parsed)) return {outcome->status, "", outcome->text};
  platform::async::Runtime runtime{2, 2};
  try {
    // The reader stands in for standard input. Its trailing line break lets a test see that the
    // phrase is trimmed.
    return {0, runtime.block_on(std::get<Cli>(std::move(parsed)).run(runtime.handle(), [] { return "w1 w2\n"; })),
            ""};
  } catch (const std::exception& e) {
    return {1, "", platform::render_report(e)};
  }
}

// The words are taken by value, so adding the option leaves the caller's table unchanged. {"stop"}
// becomes {"--rpc-url", url, "stop"}.
Ran run_against(const LoopbackServer& server, std::vector<std::string> words) {
  words.insert(words.begin(), {"--rpc-url", server.url()});
  return run_words(std::move(words));
}

// The result is pasted in as JSON text, so a string has to bring its own quotes. The default id 0
// matches the first call of a new client, and each command line makes a new one; another id
// provokes a mismatch.
std::string answer(const std::string& result, int id = 0) {
  return LoopbackServer::reply(200, R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" + result + "}");
}

// The body starts after the blank line that ends the headers, and the 4 skips its two line breaks.
// The request must contain that blank line.
std::string body_of(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

// The body the command sent, whatever came of the answer `result`.
std::string sent(std::vector<std::string> words, const std::string& result = "null") {
  LoopbackServer server(Behaviour::Answer, answer(result));
  // The outcome is dropped on purpose: the default answer null does not decode for many methods,
  // but by then the server has already recorded the body.
  run_against(server, std::move(words));
  const auto requests = server.requests();
  return requests.empty() ? "<nothing sent>" : body_of(requests.front());
}

// 64 hex digits make a well-formed 32-byte hash. In the address below, each leading 1 of base58
// text stands for a zero byte, so it decodes to 20 bytes.
const std::string kHashText(64, 'a');
const std::string kAddressText(20, '1');

TEST(ClientWire, BodiesFillEveryPositionAndOmitEmptyParams) {
  // Absent optional values appear as null in their position, while methods without parameters have
  // no params member. `stop` differs: it has no id and sends params as null. A repeated address is
  // sent once, and 18446744073709551615, the largest unsigned 64-bit number, has to arrive digit
  // for digit, which a detour through a double would spoil.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"balance"}, R"({"jsonrpc":"2.0","id":0,"method":"balance"})"},
      {{"game-cashout", "5", "--fee-sats", "1000"},
       R"({"jsonrpc":"2.0","id":0,"method":"game_cashout","params":[5,null,1000]})"},
      {{"game-cashout", "5"}, R"({"jsonrpc":"2.0","id":0,"method":"game_cashout","params":[5,null,null]})"},
      {{"mine"}, R"({"jsonrpc":"2.0","id":0,"method":"mine","params":[null]})"},
      {{"mine", "--fee-sats", "500"}, R"({"jsonrpc":"2.0","id":0,"method":"mine","params":[500]})"},
      {{"get-block", kHashText}, R"({"jsonrpc":"2.0","id":0,"method":"get_block","params":[")" + kHashText + R"(",false]})"},
      {{"get-block", kHashText, "true"},
       R"({"jsonrpc":"2.0","id":0,"method":"get_block","params":[")" + kHashText + R"(",true]})"},
      {{"get-utxos"}, R"({"jsonrpc":"2.0","id":0,"method":"get_utxos","params":[[]]})"},
      {{"get-utxos", kAddressText, kAddressText},
       R"({"jsonrpc":"2.0","id":0,"method":"get_utxos","params":[[")" + kAddressText + R"("]]})"},
      {{"game-deposit", "--value-sats", "18446744073709551615", "--fee-sats", "1"},
       R"({"jsonrpc":"2.0","id":0,"method":"game_deposit","params":[18446744073709551615,1]})"},
      {{"sidechain-wealth"}, R"({"jsonrpc":"2.0","id":0,"method":"sidechain_wealth"})"},
      {{"stop"}, R"({"jsonrpc":"2.0","method":"stop","params":null})"},
      {{"set-seed-from-mnemonic", "-"},
       R"({"jsonrpc":"2.0","id":0,"method":"set_seed_from_mnemonic","params":["w1 w2"]})"},
      {{"connect-block", "not json", std::string(64, '0')}, "<nothing sent>"},
  };
  // Bodies are compared as exact text, so member order and spacing are part of the expectation.
  for (const auto& [words, body] : cases) EXPECT_EQ(sent(words), body) << words.front();
}

TEST(ClientWire, EveryRequestCarriesOneFreshRequestId) {
  // One server answers both commands with id 0. That fits twice because the JSON-RPC id starts
  // again with each client, whereas the x-request-id header has to differ.
  LoopbackServer server(Behaviour::Answer, answer("3"));
  EXPECT_EQ(run_against(server, {"get-blockcount"}).out, "3");
  EXPECT_EQ(run_against(server, {"get-blockcount"}).out, "3");
  const auto requests = server.requests();
  // Fatal on failure, because the checks below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  auto id_of = [](const std::string& request) {
    const auto at = request.find("x-request-id: ");
    // The header name with its colon and blank is 14 characters long, and the id is the 32
    // characters after it. A missing header gives an empty string.
    return at == std::string::npos ? std::string() : request.substr(at + 14, 32);
  };
  EXPECT_EQ(id_of(requests[0]).find_first_not_of("0123456789abcdef"), std::string::npos);
  // The digit check above also passes for an empty string, so the length is what proves that the
  // header was there.
  EXPECT_EQ(id_of(requests[0]).size(), 32u);
  EXPECT_NE(id_of(requests[0]), id_of(requests[1]));
  EXPECT_NE(requests[0].find("Content-Type: application/json"), std::string::npos);
}

TEST(ClientOutput, FormsOfTheResults) {
  struct Case {
    std::vector<std::string> words;
    std::string result;
    std::string out;
  };
  // The same kind of value can have two forms: get-block-hash keeps the JSON quotes,
  // create-transfer prints the hash bare. The mnemonic loses its JSON escapes, a void method
  // prints nothing, and the members of game-state are sorted at both levels.
  const std::vector<Case> cases = {
      {{"mine"}, "null", ""},
      {{"get-block-hash", "9"}, "null", "null"},
      {{"get-block-hash", "1"}, "\"" + kHashText + "\"", "\"" + kHashText + "\""},
      {{"create-transfer", kAddressText, "--value-sats", "1", "--fee-sats", "1"}, "\"" + kHashText + "\"", kHashText},
      {{"generate-mnemonic"}, R"("abandon \"x\" ability")", R"(abandon "x" ability)"},
      {{"list-mempool"}, "[]", "[]"},
      {{"latest-failed-withdrawal-bundle-height"}, "12", "12"},
      {{"connect-block", R"({"header":1})", std::string(64, '0')}, "false", "<parse>"},
      {{"get-blockcount"}, "0", "0"},
      {{"get-new-address"}, "\"" + kAddressText + "\"", kAddressText},
      {{"game-state"}, R"({"b":1,"a":{"d":[],"c":2}})", "{\n  \"a\": {\n    \"c\": 2,\n    \"d\": []\n  },\n  \"b\": 1\n}"},
  };
  for (const auto& c : cases) {
    // A new server for each case keeps its list of requests limited to that case.
    LoopbackServer server(Behaviour::Answer, answer(c.result));
    const Ran ran = run_against(server, c.words);
    if (c.out == "<parse>") {
      // A block text that is no block ends before anything is sent.
      EXPECT_EQ(ran.status, 1);
      EXPECT_TRUE(server.requests().empty());
      continue;
    }
    EXPECT_EQ(ran.status, 0) << c.words.front() << ": " << ran.report;
    EXPECT_EQ(ran.out, c.out) << c.words.front();
  }
  // The URL only has to be valid; the schema is built locally and the address is not contacted.
  EXPECT_TRUE(run_words({"--rpc-url", "http://127.0.0.1:1/", "openapi-schema"}).out.starts_with("{\n  \"openapi\""));
}

TEST(ClientOutput, FailuresAreReportedWithTheirCauses) {
  const std::string refused_port = std::to_string(platform::http::testing::closed_port());
  struct Case {
    std::string name;
    Behaviour behaviour;
    std::string reply;
    std::vector<std::string> words;
    std::string report;  // exact, or the start when it ends in "…"
  };
  // The oversized reply has 10 * 1024 * 1024 + 1 = 10,485,761 bytes, one more than 10 MiB. A
  // time-out of 0 expires at once instead of meaning no limit. `stop` fails when the connection
  // closes unanswered, since even a notification waits for the HTTP reply.
  const std::vector<Case> cases = {
      {"call error", Behaviour::Answer,
       LoopbackServer::reply(200, R"({"jsonrpc":"2.0","id":0,"error":{"code":-1,"message":"bad \"key\""}})"),
       {"game-account", "ab"},
       "Error: server error -1: \"bad \\\"key\\\"\", no data\n\nCaused by:\n    server error -1: \"bad \\\"key\\\"\", no data"},
      {"method not found", Behaviour::Answer,
       LoopbackServer::reply(200, R"({"jsonrpc":"2.0","id":0,"error":{"code":-32601,"message":"Method not found","data":[1]}})"),
       {"balance"},
       "Error: method not found (-32601): \"Method not found\", data: [1]\n\nCaused by:\n    method not found (-32601): "
       "\"Method not found\", data: [1]"},
      {"id mismatch", Behaviour::Answer, answer("3", 1), {"get-blockcount"}, "Error: request ID=1 is not a pending call"},
      {"not null for a void method", Behaviour::Answer, answer("5"), {"mine"}, "Error: Parse error: …"},
      {"null for a record", Behaviour::Answer, answer("null"), {"get-block-index", kHashText}, "Error: Parse error: …"},
      {"status", Behaviour::Answer, LoopbackServer::reply(503, ""), {"balance"},
       "Error: Request rejected `503`\n\nCaused by:\n    Request rejected `503`"},
      {"reply too large", Behaviour::Answer, LoopbackServer::reply(200, std::string(10'485'761, ' ')), {"balance"},
       "Error: The HTTP message was too big\n\nCaused by:\n    The HTTP message was too big"},
      {"closed unanswered", Behaviour::Close, "", {"stop"}, "Error: …"},
      {"unanswered", Behaviour::Silent, "", {"--timeout", "1", "balance"}, "Error: Request timeout"},
      {"zero time-out", Behaviour::Silent, "", {"--timeout", "0", "balance"}, "Error: Request timeout"},
  };
  for (const auto& c : cases) {
    LoopbackServer server(c.behaviour, c.reply);
    const Ran ran = run_against(server, c.words);
    EXPECT_EQ(ran.status, 1) << c.name;
    if (c.report.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so removing 3 leaves the expected start: "Error:
      // …" compares the first seven characters.
      EXPECT_TRUE(ran.report.starts_with(c.report.substr(0, c.report.size() - 3))) << c.name << ": " << ran.report;
    } else {
      EXPECT_EQ(ran.report, c.report) << c.name;
    }
  }

  const Ran refused = run_words({"--rpc-url", "http://127.0.0.1:" + refused_port, "balance"});
  EXPECT_EQ(refused.report, "Error: could not connect to 127.0.0.1:" + refused_port + "\n\nCaused by:\n    Connection refused");
  // The scheme is rejected even for a command that sends nothing, so the URL is checked before the
  // command runs.
  const Ran ftp = run_words({"--rpc-url", "ftp://x", "openapi-schema"});
  EXPECT_EQ(ftp.status, 1);
  EXPECT_EQ(ftp.report,
            "Error: Invalid Url: URL scheme not supported, expects 'http' or 'https'\n\nCaused by:\n"
            "    Invalid Url: URL scheme not supported, expects 'http' or 'https'");

  // A complete answer to `stop` stands even when the node then resets the connection.
  LoopbackServer resetting(Behaviour::AnswerThenReset, LoopbackServer::reply(200, ""));
  // The empty body is enough, because a notification has no JSON-RPC result to decode.
  const Ran stopped = run_against(resetting, {"stop"});
  EXPECT_EQ(stopped.status, 0) << stopped.report;
  EXPECT_EQ(stopped.out, "");
}

// The real JSON-RPC server: the client's requests and notifications arrive as it reads them.
TEST(ClientWire, TheServerReadsTheClientsCalls) {
  // The server runs on this runtime's threads while the test thread blocks in run_words, which
  // makes a separate runtime for each command.
  platform::async::Runtime runtime{2, 1};
  platform::jsonrpc::MethodTable methods;
  std::mutex mutex;
  std::vector<std::string> seen;
  // Makes a handler that notes its call and replies with a fixed result. The result is copied into
  // a string because the handler runs after record has returned; mutex and seen are captured by
  // reference and are declared before the server for that reason. The handler is a coroutine whose
  // captures live in the closure, so the closure has to outlive the call.
  auto record = [&](std::string_view result) {
    return [&, result = std::string(result)](platform::jsonrpc::Call call)
               -> boost::asio::awaitable<platform::jsonrpc::Reply> {
      {
        // Handlers run on the server's threads and the test thread reads the list, so both sides
        // take the lock.
        std::lock_guard lock(mutex);
        // An entry reads "getblockcount - <id>" or "stop - notification <id>", with "-" for absent
        // params.
        seen.push_back(std::string(call.method) + " " + std::string(call.params.value_or("-")) +
                       (call.notification ? " notification" : "") + " " + call.context->request_id());
      }
      co_return platform::jsonrpc::Reply::result(result);
    };
  };
  methods.add("getblockcount", record("7"));
  methods.add("stop", record("null"));
  methods.add("game_account",
              [](platform::jsonrpc::Call) -> boost::asio::awaitable<platform::jsonrpc::Reply> {
                co_return platform::jsonrpc::Reply::error(
                    platform::jsonrpc::ErrorObject{-1, "account key: odd number of digits", std::nullopt});
              });
  platform::jsonrpc::Settings settings;
  settings.layers = {platform::jsonrpc::request_id_layer()};
  // Port 0 lets the system choose a free port, so the real one is read back for the URL. That
  // happens before start, which consumes the server.
  auto server = platform::jsonrpc::Server::bind(runtime.executor(), {"127.0.0.1", 0}, settings);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.local_address().port) + "/";
  auto handle = std::move(server).start(methods);

  // The order of these commands matters, as the entries are checked by index below. Only the first
  // two reach a recording handler.
  EXPECT_EQ(run_words({"--rpc-url", url, "get-blockcount"}).out, "7");
  EXPECT_EQ(run_words({"--rpc-url", url, "stop"}).status, 0);
  EXPECT_EQ(run_words({"--rpc-url", url, "game-account", "abc"}).report,
            "Error: server error -1: \"account key: odd number of digits\", no data\n\nCaused by:\n"
            "    server error -1: \"account key: odd number of digits\", no data");
  // list-peers is not in the method table, so the server itself answers. The first 37 characters
  // cover the code and the start of the message.
  EXPECT_EQ(run_words({"--rpc-url", url, "list-peers"}).report.substr(0, 37), "Error: method not found (-32601): \"Me");
  std::lock_guard lock(mutex);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(seen[0].starts_with("getblockcount - ")) << seen[0];
  // The fixed part is 16 characters long and the request id adds 32, so the entry has 48.
  EXPECT_EQ(seen[0].size(), std::string("getblockcount - ").size() + 32) << seen[0];
  // The client sends params as null for `stop`, and the server hands this to the handler as
  // absent, hence the "-".
  EXPECT_TRUE(seen[1].starts_with("stop - notification ")) << seen[1];
}

}  // namespace
}  // namespace halvern_app_cli_lib
