/*
 * Drives a running simulator through its control port: the fixture wraps a method and its
 * parameters in a JSON-RPC call, posts it over HTTP and parses the reply. The first test is one
 * long story in which later steps use hashes and heights produced by earlier ones, so its calls
 * cannot be reordered freely. The second also asks the simulator object directly.
 */
#include "tests/support/control.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/http_client.hpp"
#include "tests/support/simulator.hpp"
#include "platform/async/eventually.hpp"

namespace quorvel_sim {
namespace {

using nlohmann::json;

class ControlTest : public ::testing::Test {
 protected:
  json call(const std::string& method, const json& params = json::object()) {
    json request = {{"jsonrpc", "2.0"}, {"id", 7}, {"method", method}, {"params", params}};
    return raw(request.dump());
  }
  // Posts the body unchanged, so a test can send text that is not JSON. The reply itself must be
  // JSON, or the parse throws.
  json raw(const std::string& body) {
    std::string url = "http://127.0.0.1:" + std::to_string(sim_.ports().control);
    return json::parse(testing::http_request(url, body, true).body);
  }

  Simulator sim_{Options{}};
};

TEST_F(ControlTest, DrivesTheChainAndItsFaults) {
  json mined = call("mine", {{"blocks", 2}});
  ASSERT_EQ(mined.at("result").size(), 2u);
  EXPECT_EQ(mined.at("id"), 7);
  EXPECT_EQ(call("tip").at("result").at("hash"), mined.at("result")[1]);

  std::string txid = call("deposit", {{"address", "qrvl:00"}, {"value_sats", 5}}).at("result");
  json reorged = call("reorg", {{"height", 1}});
  // The tip is at height 2, so a reorg at height 1 defaults to 2 - 1 + 1 = 2 blocks, at heights 2
  // and 3.
  ASSERT_EQ(reorged.at("result").size(), 2u);
  json block = call("block", {{"height", 2}}).at("result");
  EXPECT_EQ(block.at("hash"), reorged.at("result")[0]);
  // The deposit was queued before the reorg, so its first block takes it, at index 1 after the
  // coinbase.
  EXPECT_EQ(block.at("txids")[1], txid);
  EXPECT_FALSE(call("block", {{"hash", mined.at("result")[1]}}).at("result").at("active"));
  // The orphaned branch, mined on until it is the longer one, is the active chain again.
  json back = call("mine", {{"parent", mined.at("result")[1]}, {"blocks", 2}});
  ASSERT_EQ(back.at("result").size(), 2u);
  EXPECT_EQ(call("tip").at("result").at("hash"), back.at("result")[1]);
  EXPECT_TRUE(call("block", {{"hash", mined.at("result")[1]}}).at("result").at("active"));
  // A well-formed hash that no block has.
  EXPECT_EQ(call("mine", {{"parent", std::string(64, '1')}}).at("error").at("code"), -32602);

  ASSERT_TRUE(call("grpc_fault", {{"method", "GetChainInfo"}, {"edits", {{{"op", "set"}, {"path", "network"}, {"value", 9}}}}})
                  .at("result")
                  .is_null());
  // Edit paths are checked when the fault is set, so the error comes back from this call.
  json bad_path = call("grpc_fault", {{"method", "GetChainInfo"}, {"edits", {{{"op", "set"}, {"path", "nope"}, {"value", 1}}}}});
  EXPECT_EQ(bad_path.at("error").at("code"), -32602);
  EXPECT_EQ(call("http_fault", {{"endpoint", "esplora_block"}, {"merkle_mismatch", true}}).at("result"), nullptr);
  EXPECT_EQ(call("http_fault", {{"endpoint", "nowhere"}}).at("error").at("code"), -32602);
  EXPECT_EQ(call("bundle_event", {{"m6id", txid}, {"status", "lost"}}).at("error").at("code"), -32602);
  EXPECT_EQ(call("no_such_method").at("error").at("code"), -32601);
  EXPECT_EQ(raw("not json").at("error").at("code"), -32700);
}

TEST_F(ControlTest, MinesOnAnIntervalAndStopsOnRequest) {
  call("set_mining_interval", {{"milliseconds", 5}});
  EXPECT_TRUE(platform::async::testing::eventually([&] { return sim_.tip().height >= 3; }));
  call("set_mining_interval", {{"milliseconds", 0}});

  // A zero wait shows that no stop was requested before the call below.
  EXPECT_FALSE(sim_.wait_for_stop(std::chrono::milliseconds(0)));
  call("stop");
  EXPECT_TRUE(sim_.wait_for_stop(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace quorvel_sim
