/*
 * Tests the simulated node's `getblock` over real HTTP on the loopback address. Each test runs a
 * simulator in its own process, changes the chain or the faults through direct calls, and reads
 * the effect back with the blocking client. The fixture's simulator writes a cookie file while it
 * is constructed, and the fixture then loads that cookie to authorize its requests.
 */
#include "tests/support/l1_rpc.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/bitcoin/hex.hpp"
#include "tests/support/bmm_scripts.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/simulator.hpp"

namespace quorvel_sim {
namespace {

using nlohmann::json;
using testing::http_request;

// The process id and test name keep parallel or successive tests from sharing a file. It may be
// called only while a test is current, since googletest has no test info otherwise.
std::string temp_cookie_path() {
  return (std::filesystem::temp_directory_path() /
          ("quorvel-sim-cookie-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name()))
      .string();
}

class L1RpcTest : public ::testing::Test {
 protected:
  L1RpcTest() : sim_(options()) {
    // `sim_` is fully constructed before this body runs, so the cookie file is already there to
    // read.
    std::ifstream in(cookie_path_);
    std::getline(in, cookie_);
  }

  Options options() {
    Options o;
    o.rpc_cookie_file = cookie_path_;
    return o;
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(sim_.ports().l1_rpc); }

  testing::HttpResult getblock(const std::string& hash, int verbosity = 3) {
    json call = {{"id", 0}, {"jsonrpc", "2.0"}, {"method", "getblock"}, {"params", {hash, verbosity}}};
    return http_request(url(), call.dump(), true, &cookie_);
  }

  // Members are initialised in declaration order, and `options()` reads this path while `sim_` is
  // being built, so it must stay above `sim_`.
  std::string cookie_path_ = temp_cookie_path();
  std::string cookie_;
  Simulator sim_;
};

TEST_F(L1RpcTest, CookieIsWrittenPrivatelyAndRequired) {
  // The prefix is 11 characters long, which leaves 64 for the part after the colon.
  EXPECT_EQ(cookie_.rfind("__cookie__:", 0), 0u);
  EXPECT_EQ(cookie_.size(), 11u + 64u);
  auto perms = std::filesystem::status(cookie_path_).permissions();
  // The mask keeps just the group and other bits; none may be set, whatever the owner's bits are.
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all), std::filesystem::perms::none);

  std::string wrong = "__cookie__:00";
  json call = {{"id", 0}, {"jsonrpc", "2.0"}, {"method", "getblock"}, {"params", {sim_.tip().hash.to_string(), 3}}};
  EXPECT_EQ(http_request(url(), call.dump(), true, &wrong).status, 401);
  EXPECT_EQ(http_request(url(), call.dump(), true).status, 401);
  EXPECT_EQ(getblock(sim_.tip().hash.to_string()).status, 200);

  // Every request is recorded with its Authorization header, accepted or not.
  std::vector<HttpRequest> seen = sim_.requests(HttpEndpoint::GetBlock);
  // Three requests were sent: a wrong cookie, none, and the right one. ASSERT ends the test here
  // on a mismatch, before the indexing below could run past the end.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].authorization, "");
  EXPECT_EQ(seen[2].authorization.rfind("Basic ", 0), 0u);
  // Holds byte for byte because `getblock` builds the same members and the JSON library writes
  // object keys in sorted order.
  EXPECT_EQ(seen[2].body, call.dump());
}

TEST_F(L1RpcTest, BlockShapeCarriesScriptsFeesAndParent) {
  Bytes32 h_star{};
  h_star[31] = 0xee;
  BlockRecord parent = sim_.tip();
  btc::Txid request = sim_.bmm_request(h_star, parent.hash, 10'000);
  // A fee of 3 sats exercises the zero padding: as an ordinary JSON double it would be written
  // `3e-08`, not `0.00000003`.
  btc::Txid tiny = sim_.send({btc::TxOut{0, btc::Script::op_return(platform::codec::Bytes{1})}}, FeeChoice{false, 3});
  btc::BlockHash mined = sim_.mine(1)[0];

  testing::HttpResult r = getblock(mined.to_string());
  ASSERT_EQ(r.status, 200);
  // Amounts are written as the L1 node writes them: coins with eight decimals.
  EXPECT_NE(r.body.find("\"fee\":0.00010000"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"fee\":0.00000003"), std::string::npos) << r.body;

  json reply = json::parse(r.body);
  EXPECT_FALSE(reply.contains("error"));
  const json& block = reply.at("result");
  EXPECT_EQ(block.at("hash"), mined.to_string());
  EXPECT_EQ(block.at("previousblockhash"), parent.hash.to_string());
  // A fresh simulator has block 0 as its tip, so the first mined block is at height 1.
  EXPECT_EQ(block.at("height"), 1);
  const json& txs = block.at("tx");
  // The coinbase and the two transactions sent above.
  ASSERT_EQ(txs.size(), 3u);
  EXPECT_FALSE(txs[0].contains("fee"));  // the coinbase pays none
  EXPECT_EQ(txs[0].at("vout")[1].at("scriptPubKey").at("hex"), btc::hex_encode(bmm_commitment_script(h_star).bytes()));
  std::map<std::string, double> fees;
  // Fees are keyed by txid, so the test does not depend on the order of the two transactions in
  // the block.
  for (const json& tx : txs)
    if (tx.contains("fee")) fees[tx.at("txid")] = tx.at("fee").get<double>();
  EXPECT_DOUBLE_EQ(fees.at(request.to_string()), 0.0001);
  EXPECT_DOUBLE_EQ(fees.at(tiny.to_string()), 0.00000003);
  for (const json& tx : txs) {
    if (tx.at("txid") == request.to_string()) {
      EXPECT_EQ(tx.at("vout")[0].at("scriptPubKey").at("hex"), btc::hex_encode(bmm_request_script(h_star, parent.hash).bytes()));
    }
  }
  // The first block has no parent member.
  json genesis = json::parse(getblock(sim_.block_at(0)->hash.to_string()).body).at("result");
  EXPECT_FALSE(genesis.contains("previousblockhash"));
  EXPECT_EQ(genesis.at("nextblockhash"), mined.to_string());
}

TEST_F(L1RpcTest, ErrorsAndFaults) {
  std::string tip = sim_.tip().hash.to_string();
  struct Case {
    std::string hash;
    int verbosity;
    int code;
  };
  // Sixty-four ones parse as a hash but match no block, giving -5. The two -8 cases come from
  // different checks: verbosity 1 is refused before the hash is parsed, and `abc` fails the parse.
  for (const Case& c : {Case{std::string(64, '1'), 3, -5}, Case{tip, 1, -8}, Case{"abc", 3, -8}}) {
    testing::HttpResult r = getblock(c.hash, c.verbosity);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body).at("error").at("code"), c.code) << c.hash;
  }
  json other_method = {{"id", 0}, {"jsonrpc", "2.0"}, {"method", "getblockhash"}, {"params", {0}}};
  EXPECT_EQ(json::parse(http_request(url(), other_method.dump(), true, &cookie_).body).at("error").at("code"), -32601);

  // An error object beside a good result; used up after one answer.
  HttpFault error;
  // A good answer has no `error` member, so Set adds one and leaves `result` untouched.
  error.edits.push_back(Edit{Edit::Op::Set, "/error", R"({"code":-28,"message":"Loading block index..."})"});
  error.count = 1;
  sim_.set_http_fault(HttpEndpoint::GetBlock, error);
  json first = json::parse(getblock(tip).body);
  EXPECT_EQ(first.at("error").at("code"), -28);
  EXPECT_TRUE(first.at("result").is_object());
  EXPECT_FALSE(json::parse(getblock(tip).body).contains("error"));

  // Members removed or replaced; another block; a reply that is not JSON.
  sim_.mine(1);
  // `tip` still names the previous block, so the test now has two distinct hashes, and the
  // requested block has a parent to remove.
  std::string hash = sim_.tip().hash.to_string();
  HttpFault edits;
  // Set parses its value as JSON, so a string needs its own quotes inside the C++ literal; a bare
  // `zz` would be refused.
  edits.edits = {Edit{Edit::Op::Remove, "/result/previousblockhash", ""},
                 Edit{Edit::Op::Set, "/result/tx/0/vout/0/scriptPubKey/hex", "\"zz\""}};
  sim_.set_http_fault(HttpEndpoint::GetBlock, edits);
  json edited = json::parse(getblock(hash).body).at("result");
  EXPECT_FALSE(edited.contains("previousblockhash"));
  EXPECT_EQ(edited.at("tx")[0].at("vout")[0].at("scriptPubKey").at("hex"), "zz");

  // With no canned reply and `true` for another block, the endpoint answers with the old tip
  // although `hash` was asked for.
  sim_.set_http_fault(HttpEndpoint::GetBlock, HttpFault{std::nullopt, true, false, false, {}, 0});
  EXPECT_EQ(json::parse(getblock(hash).body).at("result").at("hash"), tip);

  // A canned reply is passed on as it stands, with its own status, so the body need not be JSON.
  sim_.set_http_fault(HttpEndpoint::GetBlock, HttpFault{HttpFault::Reply{503, "<html>busy</html>"}, false, false, false, {}, 0});
  testing::HttpResult busy = getblock(hash);
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "<html>busy</html>");
  sim_.clear_http_faults();
  // The same block is served normally again: the faults altered answers, not the stored chain.
  EXPECT_EQ(getblock(hash).status, 200);
}

// Does without the fixture, because these simulators use a configured credential or none, not a
// cookie file.
TEST(L1RpcCredentials, UserPasswordOrNone) {
  Options with;
  with.rpc_userpass = "alice:secret";
  Simulator sim(with);
  std::string url = "http://127.0.0.1:" + std::to_string(sim.ports().l1_rpc);
  json call = {{"id", 0}, {"jsonrpc", "2.0"}, {"method", "getblock"}, {"params", {sim.tip().hash.to_string(), 3}}};
  std::string good = "alice:secret", bad = "alice:guess";
  // The HTTP status is enough to judge the credential: a refused one gives 401, while even RPC
  // errors come back as 200.
  EXPECT_EQ(http_request(url, call.dump(), true, &good).status, 200);
  EXPECT_EQ(http_request(url, call.dump(), true, &bad).status, 401);

  Simulator open{Options{}};
  std::string open_url = "http://127.0.0.1:" + std::to_string(open.ports().l1_rpc);
  // This simulator has a chain of its own, so the call is pointed at its tip.
  call["params"][0] = open.tip().hash.to_string();
  EXPECT_EQ(http_request(open_url, call.dump(), true).status, 200);
}

}  // namespace
}  // namespace quorvel_sim
