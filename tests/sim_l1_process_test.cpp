// The simulated L1 as a separate process, as integration tests and local runs start it: its
// command line, the ports line, the cookie file, the L1 node's JSON-RPC and Esplora over libcurl,
// the control JSON-RPC and its stop.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/bitcoin/block.hpp"
#include "platform/bitcoin/consensus.hpp"
#include "platform/bitcoin/hex.hpp"
#include "quorvel-core/entry.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/sim_process.hpp"

namespace {

namespace btc = platform::bitcoin;
using nlohmann::json;
using quorvel_sim::testing::http_request;
using quorvel_sim::testing::SimProcess;

TEST(SimL1Process, ServesTheL1NodeAndEsploraFromOneChain) {
  std::filesystem::path cookie = std::filesystem::temp_directory_path() / ("quorvel-sim-l1-" + std::to_string(::getpid()) + ".cookie");
  SimProcess sim({"--rpc-cookie-file", cookie.string(), "--network", "signet"});
  std::string credential;
  std::getline(std::ifstream(cookie), credential);
  ASSERT_FALSE(credential.empty());

  // A signed game entry and a BMM request go into the next block.
  json tip = sim.control("tip");
  auto key = quorvel_core::entry::KeyPair::from_secret(std::array<uint8_t, 32>{7});
  quorvel_core::entry::Entry entry = quorvel_core::entry::Entry::buy(*key, {{}, 88}, 0, 1, 500, 1, 20);
  std::string entry_txid =
      sim.control("add_transaction", {{"outputs", {{{"script", btc::hex_encode(entry.script())}}}}, {"fee_sats", 700}});
  std::string h_star(64, 'c');
  std::string request_txid =
      sim.control("bmm_request", {{"h_star", h_star}, {"prev", tip.at("hash")}, {"bid_sats", 12'345}});
  std::string block_hash = sim.control("mine").at(0);

  // The L1 node: verbosity 3 behind the cookie's Basic authorization.
  json call = {{"id", 0}, {"jsonrpc", "2.0"}, {"method", "getblock"}, {"params", {block_hash, 3}}};
  EXPECT_EQ(http_request(sim.url("l1_rpc"), call.dump(), true).status, 401);
  quorvel_sim::testing::HttpResult rpc = http_request(sim.url("l1_rpc"), call.dump(), true, &credential);
  ASSERT_EQ(rpc.status, 200);
  json block = json::parse(rpc.body).at("result");
  EXPECT_EQ(block.at("previousblockhash"), tip.at("hash"));
  std::vector<quorvel_core::entry::Entry> entries;
  for (const json& tx : block.at("tx")) {
    for (const json& out : tx.at("vout")) {
      btc::Script script(btc::hex_decode(out.at("scriptPubKey").at("hex").get<std::string>()));
      if (auto e = quorvel_core::entry::Entry::from_script(script.bytes())) entries.push_back(*e);
    }
    if (tx.at("txid") == request_txid) {
      EXPECT_DOUBLE_EQ(tx.at("fee").get<double>(), 0.00012345);
    }
  }
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], entry);
  EXPECT_EQ(block.at("tx")[0].at("vout")[1].at("scriptPubKey").at("hex"), "6a25d161736858" + h_star);

  // Esplora: the same block's bytes, and the request's fee in sats.
  quorvel_sim::testing::HttpResult raw = http_request(sim.url("esplora") + "/block/" + block_hash + "/raw");
  ASSERT_EQ(raw.status, 200);
  btc::Block decoded = btc::deserialize<btc::Block>(
      platform::codec::ByteView(reinterpret_cast<const uint8_t*>(raw.body.data()), raw.body.size()));
  EXPECT_EQ(decoded.block_hash().to_string(), block_hash);
  EXPECT_TRUE(decoded.check_merkle_root());
  EXPECT_EQ(decoded.txdata.size(), block.at("tx").size());
  json tx = json::parse(http_request(sim.url("esplora") + "/tx/" + request_txid).body);
  EXPECT_EQ(tx.at("fee"), 12'345);
  EXPECT_EQ(json::parse(http_request(sim.url("esplora") + "/tx/" + entry_txid).body).at("fee"), 700);

  // Addresses follow the network given on the command line.
  EXPECT_EQ(sim.control("new_address").get<std::string>().rfind("tb1", 0), 0u);

  // The control method "stop" ends the process cleanly, and the cookie goes with it.
  sim.control("stop");
  EXPECT_EQ(sim.wait_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(cookie));
}

TEST(SimL1Process, RefusesABadCommandLine) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--grpc-port", "70000"},
                                         std::vector<std::string>{"--network", "moon"},
                                         std::vector<std::string>{"--rpc-userpass", "nocolon"}}) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    pid_t pid = quorvel_sim::testing::spawn_sim_l1(args, STDOUT_FILENO, null);
    ::close(null);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << args[0];
  }
}

// A test program that crashes runs no destructor: the simulator it started must end with it, or
// it would keep the program's output open and ctest would wait for its time-out.
TEST(SimL1Process, EndsWhenTheProgramThatStartedItDies) {
  // The dying program is the test program run again (the safe way with threads): it names the file
  // after its parent, this program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto url_file = [](pid_t test_program) {
    return std::filesystem::temp_directory_path() / ("quorvel-sim-l1-" + std::to_string(test_program) + ".url");
  };
  EXPECT_EXIT(
      {
        SimProcess sim;
        std::ofstream(url_file(::getppid())) << sim.url("control");
        ::_exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  std::string control;
  std::getline(std::ifstream(url_file(::getpid())), control);
  std::filesystem::remove(url_file(::getpid()));
  ASSERT_FALSE(control.empty());
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tip","params":{}})";
  EXPECT_TRUE(platform::async::testing::eventually(
      [&] {
        try {
          http_request(control, call, true);
          return false;
        } catch (const std::runtime_error&) {
          return true;  // nothing listens any more
        }
      },
      std::chrono::seconds(10)));
}

}  // namespace
