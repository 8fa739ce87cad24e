// Fetching L1 blocks from the simulated L1 node and Esplora server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/game/fetch.hpp"
#include "lib/game/l1_rpc.hpp"
#include "tests/support/bmm_scripts.hpp"
#include "tests/support/simulator.hpp"

namespace halvern::game {
namespace {

namespace btc = platform::bitcoin;
using quorvel_core::entry::Buy;
using quorvel_core::entry::Entry;
using quorvel_sim::Edit;
using quorvel_sim::HttpEndpoint;
using quorvel_sim::HttpFault;
using Kind = FetchError::Kind;

Entry entry(uint8_t player) {
  Entry e{.action = Buy{.round = 1, .keys = 1, .max_price = 9}, .nonce = player, .expires = 10};
  e.player.fill(player);
  return e;
}

btc::TxOut entry_output(uint8_t player) { return btc::TxOut{0, btc::Script(entry(player).script())}; }

std::filesystem::path temp_path(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("quorvel-fetch-" + std::to_string(::getpid()) + "-" + name);
}

// One simulated L1 for the suite; its L1 node wants the cookie it writes.
class FetchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    quorvel_sim::Options options;
    options.rpc_cookie_file = cookie_path().string();
    sim_ = new quorvel_sim::Simulator(options);

    // A block with an entry in its coinbase (not counted), a transaction with two entries and
    // one with the BMM request for slot 88.
    const btc::BlockHash parent = sim_->tip().hash;
    quorvel_sim::Bytes32 h_star;
    h_star.fill(0x77);
    sim_->add_coinbase_output(entry_output(9));
    entries_tx_ = sim_->send({entry_output(1), btc::TxOut{0, btc::Script::op_return(platform::codec::Bytes{1})}, entry_output(2)},
                             quorvel_sim::FeeChoice{false, 500});
    request_tx_ = sim_->bmm_request(h_star, parent, 12'345);
    block_ = sim_->mine(1)[0];
    sim_->mine(1);
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void TearDown() override { sim_->clear_http_faults(); }

  static std::filesystem::path cookie_path() { return temp_path("cookie"); }

  static Config rpc_config() {
    Config c;
    c.l1_rpc_url = "http://127.0.0.1:" + std::to_string(sim_->ports().l1_rpc);
    c.l1_rpc_cookie = cookie_path();
    return c;
  }
  static Config esplora_config() {
    Config c;
    c.l1_esplora_url = "http://127.0.0.1:" + std::to_string(sim_->ports().esplora) + "///";
    return c;
  }

  // The index of a transaction of the test block.
  static size_t index_of(const btc::Txid& txid) {
    const auto record = sim_->block(block_);
    for (size_t i = 0; i < record->block.txdata.size(); ++i)
      if (record->block.txdata[i].txid() == txid) return i;
    ADD_FAILURE() << "transaction not in the block";
    return 0;
  }

  static MainGameData expected(std::vector<Entry> entries, std::optional<uint64_t> bid) {
    MainGameData d;
    d.n_tx = static_cast<uint32_t>(sim_->block(block_)->block.txdata.size());
    for (const Entry& e : entries) d.entries.push_back(e.encode());
    d.bmm_bid = bid;
    return d;
  }

  static void expect_error(const std::function<void()>& fetch, Kind kind, const std::string& text,
                           const std::string& name) {
    try {
      fetch();
      ADD_FAILURE() << name << ": no error";
    } catch (const FetchError& e) {
      EXPECT_EQ(e.kind(), kind) << name;
      if (text.ends_with("...")) {
        EXPECT_TRUE(std::string(e.what()).starts_with(text.substr(0, text.size() - 3))) << name << ": " << e.what();
      } else {
        EXPECT_EQ(e.what(), text) << name;
      }
    }
  }

  static inline quorvel_sim::Simulator* sim_ = nullptr;
  static inline btc::Txid entries_tx_, request_tx_;
  static inline btc::BlockHash block_;
};

TEST_F(FetchTest, BothSourcesGiveTheSameGameData) {
  const MainGameData want = expected({entry(1), entry(2)}, 12'345);
  EXPECT_EQ(want.n_tx, 3u);
  EXPECT_EQ(fetch_rpc(rpc_config(), block_), want);
  EXPECT_EQ(fetch_esplora(esplora_config(), block_), want);

  // The L1 node got exactly the request of the protocol, with the cookie as credential.
  const auto seen = sim_->requests(HttpEndpoint::GetBlock).back();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, getblock_request(block_));
  EXPECT_EQ(seen.authorization, l1_authorization(rpc_config()));
  // Esplora: the raw block, then the request's transaction record, without authorization.
  const auto raw = sim_->requests(HttpEndpoint::EsploraBlock).back();
  EXPECT_EQ(raw.target, "/block/" + block_.to_string() + "/raw");
  EXPECT_EQ(raw.authorization, "");
  EXPECT_EQ(sim_->requests(HttpEndpoint::EsploraTx).back().target, "/tx/" + request_tx_.to_string());

  // A block without a BMM request costs Esplora one request only.
  const size_t tx_requests = sim_->requests(HttpEndpoint::EsploraTx).size();
  const btc::BlockHash tip = sim_->tip().hash;
  EXPECT_EQ(fetch_esplora(esplora_config(), tip), fetch_rpc(rpc_config(), tip));
  EXPECT_EQ(sim_->requests(HttpEndpoint::EsploraTx).size(), tx_requests);
}

TEST_F(FetchTest, L1NodeAnswers) {
  const std::string rpc = "L1 node RPC `getblock` failed: ";
  const std::string malformed = "L1 source returned a malformed block " + block_.to_string() + ": ";
  const std::string fee = "/result/tx/" + std::to_string(index_of(request_tx_)) + "/fee";
  const std::string first_entry =
      "/result/tx/" + std::to_string(index_of(entries_tx_)) + "/vout/0/scriptPubKey/hex";
  auto edit = [](std::string path, std::string value) {
    HttpFault f;
    f.edits.push_back(Edit{value.empty() ? Edit::Op::Remove : Edit::Op::Set, std::move(path), std::move(value)});
    return f;
  };
  auto reply = [](int status, std::string body) {
    HttpFault f;
    f.reply = HttpFault::Reply{status, std::move(body)};
    return f;
  };
  HttpFault other_block;
  other_block.other_block = true;

  struct Ok {
    const char* name;
    HttpFault fault;
    MainGameData want;
  };
  const Ok oks[] = {
      {"bad script hex", edit(first_entry, R"("zz")"), expected({entry(2)}, 12'345)},
      {"fee as text", edit(fee, R"("0.00012345")"), expected({entry(1), entry(2)}, std::nullopt)},
      {"fee missing", edit(fee, ""), expected({entry(1), entry(2)}, std::nullopt)},
      {"fee of half a sat", edit(fee, "0.000000025"), expected({entry(1), entry(2)}, 3)},
      {"negative fee", edit(fee, "-1"), expected({entry(1), entry(2)}, 0)},
      {"no parent", edit("/result/previousblockhash", ""), expected({entry(1), entry(2)}, std::nullopt)},
  };
  for (const Ok& c : oks) {
    sim_->set_http_fault(HttpEndpoint::GetBlock, c.fault);
    EXPECT_EQ(fetch_rpc(rpc_config(), block_), c.want) << c.name;
  }

  struct Bad {
    const char* name;
    HttpFault fault;
    Kind kind;
    std::string text;
  };
  const Bad bads[] = {
      {"error object", edit("/error", R"({"code":-5,"message":"Block not found"})"), Kind::Rpc,
       rpc + R"({"code":-5,"message":"Block not found"})"},
      {"no tx", edit("/result/tx", ""), Kind::Malformed, malformed + "no transaction list"},
      {"tx not a list", edit("/result/tx", "{}"), Kind::Malformed, malformed + "no transaction list"},
      {"another block", other_block, Kind::Malformed, malformed + "not the block asked for"},
      {"no hash", edit("/result/hash", ""), Kind::Malformed, malformed + "not the block asked for"},
      {"not JSON", reply(200, "<html>"), Kind::Rpc, rpc + "Failed to read JSON: ..."},
      {"error status", reply(500, "{}"), Kind::Rpc, rpc + "HTTP status 500"},
  };
  for (const Bad& c : bads) {
    sim_->set_http_fault(HttpEndpoint::GetBlock, c.fault);
    expect_error([&] { fetch_rpc(rpc_config(), block_); }, c.kind, c.text, c.name);
  }
}

TEST_F(FetchTest, EsploraAnswers) {
  const std::string malformed = "L1 source returned a malformed block " + block_.to_string() + ": ";
  const std::string tx_path = "/tx/" + request_tx_.to_string();
  auto flag = [](bool HttpFault::*member) {
    HttpFault f;
    f.*member = true;
    return f;
  };
  auto fee = [](std::string value) {
    HttpFault f;
    f.edits.push_back(Edit{Edit::Op::Set, "/fee", std::move(value)});
    return f;
  };
  HttpFault missing;
  missing.reply = HttpFault::Reply{404, "Block not found"};
  HttpFault not_json;
  not_json.reply = HttpFault::Reply{200, "fee: 5"};

  for (const auto& [name, value] : {std::pair{"fraction", "12.5"}, {"negative", "-3"}, {"text", R"("5")"}}) {
    sim_->set_http_fault(HttpEndpoint::EsploraTx, fee(value));
    EXPECT_EQ(fetch_esplora(esplora_config(), block_), expected({entry(1), entry(2)}, std::nullopt)) << name;
  }

  struct Bad {
    const char* name;
    HttpEndpoint endpoint;
    HttpFault fault;
    Kind kind;
    std::string text;
  };
  const Bad bads[] = {
      {"trailing byte", HttpEndpoint::EsploraBlock, flag(&HttpFault::trailing_byte), Kind::Malformed,
       malformed + "not a block"},
      {"another block", HttpEndpoint::EsploraBlock, flag(&HttpFault::other_block), Kind::Malformed,
       malformed + "not the block asked for"},
      {"merkle mismatch", HttpEndpoint::EsploraBlock, flag(&HttpFault::merkle_mismatch), Kind::Malformed,
       malformed + "transactions do not match the merkle root"},
      {"no block", HttpEndpoint::EsploraBlock, missing, Kind::Esplora,
       "Esplora request `/block/" + block_.to_string() + "/raw` failed: HTTP status 404"},
      {"no transaction", HttpEndpoint::EsploraTx, missing, Kind::Esplora,
       "Esplora request `" + tx_path + "` failed: HTTP status 404"},
      {"transaction not JSON", HttpEndpoint::EsploraTx, not_json, Kind::Esplora,
       "Esplora request `" + tx_path + "` failed: Failed to read JSON: ..."},
  };
  for (const Bad& c : bads) {
    sim_->set_http_fault(c.endpoint, c.fault);
    expect_error([&] { fetch_esplora(esplora_config(), block_); }, c.kind, c.text, c.name);
    sim_->clear_http_faults();
  }
}

TEST_F(FetchTest, BodyCaps) {
  FetchLimits small;
  small.rpc_body_max = 100;
  small.esplora_body_max = 100;
  // A cut block is decoded as it is and fails as no block; the L1 node's answer is refused.
  expect_error([&] { fetch_esplora(esplora_config(), block_, small); }, Kind::Malformed,
               "L1 source returned a malformed block " + block_.to_string() + ": not a block", "esplora");
  expect_error([&] { fetch_rpc(rpc_config(), block_, small); }, Kind::Rpc,
               "L1 node RPC `getblock` failed: body too large", "rpc");
}

TEST_F(FetchTest, Credentials) {
  const std::string port = std::to_string(sim_->ports().l1_rpc);
  const size_t before = sim_->requests(HttpEndpoint::GetBlock).size();

  // An unreadable cookie file ends the fetch before any request.
  Config no_cookie = rpc_config();
  no_cookie.l1_rpc_cookie = temp_path("no-such-cookie");
  expect_error([&] { fetch_rpc(no_cookie, block_); }, Kind::Cookie,
               "cannot read the L1 node's cookie file " + no_cookie.l1_rpc_cookie->string() + ": ...", "no cookie");
  EXPECT_EQ(sim_->requests(HttpEndpoint::GetBlock).size(), before);

  // A cookie whose text ends in a line break is used without it; it wins over user information
  // in the URL and over user:password.
  std::string cookie;
  std::getline(std::ifstream(cookie_path()), cookie);
  const std::filesystem::path copy = temp_path("cookie-copy");
  std::ofstream(copy) << cookie << "\n";
  Config with_newline = rpc_config();
  with_newline.l1_rpc_cookie = copy;
  with_newline.l1_rpc_userpass = "alice:hunter22";
  with_newline.l1_rpc_url = "http://bob:topsecret@127.0.0.1:" + port;
  EXPECT_EQ(fetch_rpc(with_newline, block_).n_tx, 3u);
  std::filesystem::remove(copy);

  // Refusals and unreachable nodes name no credential.
  Config wrong;
  wrong.l1_rpc_userpass = "alice:hunter22";
  wrong.l1_rpc_url = "http://bob:topsecret@127.0.0.1:" + port;
  Config unreachable = wrong;
  unreachable.l1_rpc_url = "http://bob:topsecret@127.0.0.1:1";
  for (const Config& c : {wrong, unreachable}) {
    try {
      fetch_rpc(c, block_);
      ADD_FAILURE() << c.l1_rpc_url << ": no error";
    } catch (const FetchError& e) {
      const std::string text = platform::render_chain(e);
      EXPECT_EQ(e.kind(), Kind::Rpc) << text;
      for (const char* secret : {"hunter22", "topsecret", "alice", "bob"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }
  EXPECT_EQ(sim_->requests(HttpEndpoint::GetBlock).back().authorization, l1_authorization(wrong));

  // Without any credential the header still goes, with an empty one ("Basic " on the wire; a
  // receiver drops the white space at the end of a header value).
  Config none;
  none.l1_rpc_url = "http://127.0.0.1:" + port;
  expect_error([&] { fetch_rpc(none, block_); }, Kind::Rpc, "L1 node RPC `getblock` failed: HTTP status 401", "none");
  EXPECT_EQ(sim_->requests(HttpEndpoint::GetBlock).back().authorization, "Basic");
}

TEST(FetchTimeout, SilentServer) {
  // A server that takes the connection but never answers.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  FetchLimits quick;
  quick.timeout = std::chrono::milliseconds(200);
  Config rpc;
  rpc.l1_rpc_url = url;
  Config esplora;
  esplora.l1_esplora_url = url;
  const btc::BlockHash hash;
  try {
    fetch_rpc(rpc, hash, quick);
    ADD_FAILURE() << "no time-out";
  } catch (const FetchError& e) {
    EXPECT_EQ(e.kind(), Kind::Rpc) << e.what();
  }
  try {
    fetch_esplora(esplora, hash, quick);
    ADD_FAILURE() << "no time-out";
  } catch (const FetchError& e) {
    EXPECT_EQ(e.kind(), Kind::Esplora) << e.what();
    EXPECT_EQ(e.request_path(), "/block/" + hash.to_string() + "/raw");
  }
  ::close(fd);
}

}  // namespace
}  // namespace halvern::game
