// The node's JSON-RPC server in front of a real App against the simulated L1 started as a
// separate process, called as a user would: Debian's curl over HTTP/1.1 and over cleartext
// HTTP/2, and a WebSocket client, which must all get the same answers. One scenario walks every
// method group from seeding the wallet to `stop`. Every wait is bounded; all traffic is on
// loopback.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <nlohmann/json.hpp>

#include "app/app/app.hpp"
#include "app/rpc_server/server.hpp"
#include "app/rpc_server/tables.hpp"
#include "platform/jsonrpc/test_clients.hpp"
#include "rpc-api/node.hpp"
#include "rpc-api/open_api.hpp"
#include "rpc-api/wallet.hpp"
#include "platform/log/log.hpp"
#include "tests/support/captured_log.hpp"
#include "tests/support/sim_process.hpp"

namespace quorvel_node::rpc_server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quorvel_sim::testing::Captured;
using quorvel_sim::testing::eventually;
using quorvel_sim::testing::SimProcess;

// The phrase of the first English BIP39 test vector.
constexpr const char* kMnemonic =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

class RpcServerProcess : public ::testing::Test {
 protected:
  RpcServerProcess() {
    platform::log::set_sink(log);
    std::filesystem::create_directories(root_);
    app::Settings settings;
    settings.wallet_dir = root_ / "wallet";
    settings.mainchain_grpc_url = sim.url("grpc");
    settings.node.data_dir = root_ / "data";
    settings.node.net_addr = halvern_types::net::peer::SocketAddr{halvern_types::net::peer::Ipv4{127, 0, 0, 1}, 0};
    settings.node.mainchain_timing.restart_pause = 200ms;
    settings.worker_threads = 2;
    settings.blocking_threads = 4;
    app_.emplace(app::App::create(std::move(settings)));
    server_.emplace(run_server(*app_, *SocketAddr::parse("127.0.0.1:0"), std::nullopt, [this] { stopped_ = true; }));
    port_ = server_->local_addr.port;
  }
  ~RpcServerProcess() override {
    if (server_) {
      server_->waiter.abort();
      EXPECT_TRUE(eventually([&] { return server_->waiter.is_finished(); }));
    }
    server_.reset();
    // The handlers' App copies go with the servers' last connections; the last copy must be
    // released here, off the run time's threads.
    EXPECT_TRUE(eventually([&] { return app_->local_pool.use_count() == 1; }));
    app_.reset();
    platform::log::set_sink(nullptr);
    std::filesystem::remove_all(root_);
  }

  // The answer of Debian's curl to `body` (HTTP/1.1 or prior-knowledge HTTP/2).
  std::string curl(const std::string& body, bool http2) {
    std::filesystem::path file = root_ / "body.json";
    std::ofstream(file, std::ios::trunc) << body;
    std::string command = std::string("curl -s --max-time 120 ") + (http2 ? "--http2-prior-knowledge" : "--http1.1") +
                          " -H 'Content-Type: application/json' --data-binary @" + file.string() +
                          " http://127.0.0.1:" + std::to_string(port_) + "/";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (!pipe) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
  }
  static std::string request(const std::string& method, const json& params) {
    return json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}}.dump();
  }
  // A call that changes nothing, over all three transports: the same answer on each.
  json read(const std::string& method, const json& params = json::array()) {
    std::string body = request(method, params);
    std::string h1 = curl(body, false);
    EXPECT_EQ(curl(body, true), h1) << method;
    platform::jsonrpc::testing::WsClient ws(port_);
    EXPECT_EQ(ws.call(body), h1) << method;
    return json::parse(h1);
  }
  // A call over one transport (they take turns).
  json act(const std::string& method, const json& params = json::array()) {
    std::string body = request(method, params);
    switch (turn_++ % 3) {
      case 0:
        return json::parse(curl(body, false));
      case 1:
        return json::parse(curl(body, true));
      default: {
        platform::jsonrpc::testing::WsClient ws(port_);
        return json::parse(ws.call(body));
      }
    }
  }
  static json result(const json& answer) {
    EXPECT_TRUE(answer.contains("result")) << answer.dump();
    return answer.value("result", json());
  }
  static std::string error_message(const json& answer) {
    EXPECT_TRUE(answer.contains("error")) << answer.dump();
    return answer.contains("error") ? answer["error"].value("message", "") : "";
  }

  std::size_t bmm_requests() const { return log->count(platform::log::Level::Info, "attempt BMM: created TX"); }
  // `mine` over RPC, the L1 mined once the simulator holds its request; retried while no block
  // was produced.
  void mine_block() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::size_t before = bmm_requests();
      auto answer = std::async(std::launch::async, [this] { return json::parse(curl(request("mine", json::array()), false)); });
      ASSERT_TRUE(eventually([&] { return bmm_requests() > before; }));
      sim.control("mine");
      json got = answer.get();
      if (got.contains("result")) return;
      EXPECT_NE(error_message(got).find("no block was produced"), std::string::npos) << got.dump();
    }
    FAIL() << "no block produced in 5 attempts";
  }
  uint32_t block_count() { return result(read("getblockcount")).get<uint32_t>(); }

  std::shared_ptr<Captured> log = std::make_shared<Captured>();
  SimProcess sim;
  std::filesystem::path root_ = std::filesystem::temp_directory_path() / ("quorvel-rpc-" + std::to_string(::getpid()));
  std::optional<app::App> app_;
  std::optional<RunningServer> server_;
  uint16_t port_ = 0;
  std::atomic<bool> stopped_ = false;
  int turn_ = 0;
};

TEST_F(RpcServerProcess, OneScenarioThroughEveryGroup) {
  // Wallet: seed, addresses.
  EXPECT_EQ(result(act("set_seed_from_mnemonic", {kMnemonic})), json());
  const std::string address = result(act("get_new_address")).get<std::string>();
  json addresses = result(read("get_wallet_addresses"));
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), address), addresses.end());
  EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
  const std::string phrase = result(act("generate_mnemonic")).get<std::string>();
  EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 11) << phrase;

  // Block production: two blocks; the first takes an L1 deposit to the wallet.
  const std::string deposit = result(act("create_deposit", {address, 100'000, 1'000})).get<std::string>();
  EXPECT_EQ(deposit.size(), 64u);
  sim.control("mine");
  mine_block();
  mine_block();
  ASSERT_EQ(block_count(), 2u);
  json template_answer = result(act("get_block_template"));
  for (const char* member : {"critical_hash", "block", "fees_sats"}) EXPECT_TRUE(template_answer.contains(member));

  // Chain reads, both forms of get_block.
  const std::string tip = result(read("get_best_sidechain_block_hash")).get<std::string>();
  EXPECT_EQ(result(read("get_block_hash", {1})), tip);
  json plain = result(read("get_block", {tip}));
  json verbose = result(read("get_block", json{{"blockHash", tip}, {"verbose", true}}));
  EXPECT_EQ(plain.at("header"), verbose.at("header"));
  EXPECT_TRUE(verbose.at("body").contains("coinbase"));
  EXPECT_EQ(result(read("get_block", {std::string(64, '0')})), json());

  // Mempool: a transfer shows under its txid, then goes.
  EXPECT_GT(result(read("balance")).at("total_sats").get<uint64_t>(), 0u);
  const std::string txid = result(act("create_transfer", {address, 10'000, 1'000})).get<std::string>();
  json pool = result(read("list_mempool"));
  ASSERT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool[0].at("txid"), txid);
  EXPECT_EQ(result(act("remove_from_mempool", {txid})), json());
  EXPECT_EQ(result(read("list_mempool")), json::array());

  // Administration.
  EXPECT_EQ(result(act("invalidate_block", {tip})), json());
  EXPECT_EQ(block_count(), 1u);
  // A loopback UDP port nobody answers on: the dial starts and stays connecting.
  boost::asio::io_context io;
  boost::asio::ip::udp::socket silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string peer = "127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  EXPECT_EQ(result(act("connect_peer", {peer})), json());
  EXPECT_NE(error_message(act("connect_peer", {peer})).find("already connected to peer"), std::string::npos);

  // Game reads with the game off; the public game read's own refusal.
  EXPECT_EQ(result(read("game_state")), json());
  json bad_key = read("game_account", {"xyz"});
  EXPECT_EQ(bad_key.at("error"), (json{{"code", -1}, {"message", "an account key is 64 hex characters"}}));

  // The catalogue: 50 paths; the operation name of sidechain_wealth is no method.
  EXPECT_EQ(result(read("openapi_schema")).at("paths").size(), 50u);
  EXPECT_TRUE(result(read("sidechain_wealth")).is_number());
  EXPECT_EQ(read("sidechain_wealth_sats").at("error").at("code"), -32601);

  // `stop`: the answer first, then the servers stop and the program is told.
  EXPECT_FALSE(stopped_);
  EXPECT_EQ(result(json::parse(curl(request("stop", json::array()), false))), json());
  EXPECT_TRUE(eventually([&] { return stopped_.load(); }));
}

template <class... M>
std::vector<std::string> wire_names(std::tuple<M...>*) {
  return {std::string(M::kWire)...};
}

TEST_F(RpcServerProcess, TheTwoListenerLayoutSplitsTheMethods) {
  namespace api = halvern_app_rpc_api;
  std::vector<std::string> names;
  for (auto group : {wire_names(static_cast<api::open_api::Methods*>(nullptr)),
                     wire_names(static_cast<api::node::PrivateMethods*>(nullptr)),
                     wire_names(static_cast<api::node::get_block::untyped::Methods*>(nullptr)),
                     wire_names(static_cast<api::node::Methods*>(nullptr)),
                     wire_names(static_cast<api::wallet::Methods*>(nullptr))})
    names.insert(names.end(), group.begin(), group.end());
  ASSERT_EQ(names.size(), 50u);
  platform::jsonrpc::MethodTable single = single_table(*app_);
  platform::jsonrpc::MethodTable pub = public_table(*app_);
  platform::jsonrpc::MethodTable priv = private_table(*app_);
  EXPECT_EQ(single.size(), 50u);
  EXPECT_EQ(pub.size(), 24u);
  EXPECT_EQ(priv.size(), 28u);
  std::vector<std::string> in_both;
  for (const std::string& name : names) {
    EXPECT_TRUE(single.find(name)) << name;
    EXPECT_TRUE(pub.find(name) || priv.find(name)) << name;
    if (pub.find(name) && priv.find(name)) in_both.push_back(name);
  }
  EXPECT_EQ(in_both, (std::vector<std::string>{"openapi_schema", "get_block"}));
  EXPECT_FALSE(single.find("sidechain_wealth_sats"));

  boost::asio::io_context io;
  uint16_t private_port = boost::asio::ip::tcp::acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0})
                              .local_endpoint()
                              .port();
  RunningServer two = run_server(*app_, *SocketAddr::parse("127.0.0.1:0"),
                                 SocketAddr::parse("127.0.0.1:" + std::to_string(private_port)), {});
  auto ask = [](uint16_t port, const std::string& method) {
    platform::jsonrpc::testing::CurlClient client;
    return json::parse(client.post(port, request(method, json::array())).body);
  };
  EXPECT_EQ(ask(two.local_addr.port, "balance").at("error").at("code"), -32601);
  EXPECT_EQ(ask(two.local_addr.port, "stop").at("error").at("code"), -32601);
  EXPECT_EQ(ask(private_port, "getblockcount").at("error").at("code"), -32601);
  EXPECT_EQ(ask(two.local_addr.port, "getblockcount").at("result"), 0);
  json public_doc = ask(two.local_addr.port, "openapi_schema").at("result");
  json private_doc = ask(private_port, "openapi_schema").at("result");
  EXPECT_EQ(public_doc.at("paths").size(), 24u);
  EXPECT_EQ(private_doc.at("paths").size(), 27u);
  EXPECT_TRUE(public_doc.at("paths").contains("get_block"));
  EXPECT_FALSE(private_doc.at("paths").contains("get_block"));
  EXPECT_TRUE(private_doc.at("paths").contains("mine"));
  two.waiter.abort();
  EXPECT_TRUE(eventually([&] { return two.waiter.is_finished(); }));
}

}  // namespace
}  // namespace quorvel_node::rpc_server
