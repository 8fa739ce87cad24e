// A node behind another fetches its headers, then its bodies, over QUIC on loopback. The test
// body plays the behind node's net task: it stores what the connection fetched and answers it.

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "lib/archive/test_support.hpp"
#include "lib/net/test_support.hpp"
#include "platform/async/eventually.hpp"
#include "platform/log/log.hpp"
#include "platform/record/debug.hpp"

namespace halvern::net {
namespace {

using namespace testing;
namespace async = platform::async;
using archive::testing::main_hash;
using halvern_types::block::Header;
using halvern_types::hashes::BlockHash;
using MainHash = platform::bitcoin::BlockHash;

// Counts the heartbeats received that carry a tip: those the behind node hears from the node
// ahead (its own carry none).
class TippedHeartbeats : public platform::log::Sink {
 public:
  bool enabled(platform::log::Level level, std::string_view target) const override {
    return level == platform::log::Level::Trace && target == "halvern::net::peer";
  }
  void write(const platform::log::Event& event) override {
    if (event.message != "Received request") return;
    for (const platform::log::Field& field : event.fields) {
      const bool tipped = field.value.starts_with("Heartbeat(") && field.value.find("tip_info: Some(") != std::string::npos;
      if (field.key == "msg" && tipped) ++count;
    }
  }
  std::atomic<int> count = 0;
};

// Installs a log sink for its lifetime.
struct LogSinkFor {
  explicit LogSinkFor(std::shared_ptr<platform::log::Sink> sink) { platform::log::set_sink(std::move(sink)); }
  ~LogSinkFor() { platform::log::set_sink(nullptr); }
  LogSinkFor(const LogSinkFor&) = delete;
  LogSinkFor& operator=(const LogSinkFor&) = delete;
};

// Sidechain blocks S0..S(n-1); S(i) is built on mainchain block M(i) and committed in M(i+1).
constexpr uint32_t kBlocks = 130;

struct Chain {
  std::vector<MainHash> main;
  std::vector<Header> headers;
  std::vector<BlockHash> hashes;

  Chain() {
    for (uint32_t k = 0; k <= kBlocks; ++k) main.push_back(main_hash(k));
    std::optional<BlockHash> prev;
    for (uint32_t i = 0; i < kBlocks; ++i) {
      headers.push_back(archive::testing::side_header(prev, main[i], i));
      hashes.push_back(headers.back().hash());
      prev = hashes.back();
    }
  }
  static halvern_types::block::body::Body body(uint32_t i) { return archive::testing::body({}, static_cast<uint8_t>(i)); }
};

// One node: its own environment, archive, chain state and `Net` on 127.0.0.`host`, with the
// mainchain records of `chain` stored and followed, as every node's mainchain task would.
struct SyncNode {
  SyncNode(async::Runtime& runtime, const Chain& chain, uint8_t host)
      : archive(archive::Archive::open(temp.env())),
        state(state::State::open(temp.env())),
        created(Net::create(runtime.handle(), temp.env(), archive, kBatchKey, std::nullopt, Network::Regtest, state,
                            loopback(host), {}, {})) {
    auto txn = temp.env().begin_write();
    MainHash prev;
    for (uint32_t k = 0; k <= kBlocks; ++k) {
      std::optional<BlockHash> commitment;
      if (k > 0) commitment = chain.hashes[k - 1];
      archive.put_main_header_info(txn, archive::testing::header_info(chain.main[k], prev, k));
      archive.put_main_block_info(txn, chain.main[k], {.bmm_commitment = commitment, .events = {}});
      archive.side_tips().connect_mainchain_tip(txn, archive.get_main_header_info(txn, chain.main[k]), std::nullopt);
      prev = chain.main[k];
    }
    txn.commit();
  }
  const Net& net() const { return created.net; }

  util::db::testing::TempEnv temp{uint64_t{64} << 20};
  archive::Archive archive;
  state::State state;
  Net::Created created;
};

class SyncTest : public ::testing::Test {
 protected:
  // The behind node's next report, within ten seconds.
  std::optional<peer::Info> next(SyncNode& node) {
    std::optional<PeerInfo> item = runtime_.block_on(async::timeout(*steady_, 10s, node.created.peer_info_rx.next()));
    if (!item || !item->second) return std::nullopt;
    return std::move(item->second);
  }

  Chain chain_;
  std::shared_ptr<async::Clock> steady_ = async::steady_clock();
  async::Runtime runtime_{4, 2};
};

TEST_F(SyncTest, ABehindNodeFetchesHeadersThenAtMostAHundredBodiesPerRound) {
  SyncNode ahead(runtime_, chain_, 2), behind(runtime_, chain_, 3);
  {
    auto txn = ahead.temp.env().begin_write();
    for (uint32_t i = 0; i < kBlocks; ++i) {
      ahead.archive.put_header(txn, chain_.headers[i]);
      ahead.archive.put_body(txn, chain_.hashes[i], Chain::body(i));
    }
    ahead.state.dbs().tip.put(txn, {}, chain_.hashes.back());
    ahead.state.dbs().height.put(txn, {}, kBlocks - 1);
    txn.commit();
  }
  const SocketAddr ahead_addr = ahead.net().local_address();
  runtime_.block_on(async::timeout(*steady_, 10s, behind.net().connect_peer(ResolvedAddress(ahead_addr))));
  ASSERT_TRUE(runtime_.block_on(async::timeout(*steady_, 10s, ahead.net().accept_incoming())));

  // Headers first, from the first block on (an empty `start`).
  std::optional<peer::PeerStateId> state_id;
  for (int i = 0; i < 20 && !state_id; ++i) {
    std::optional<peer::Info> info = next(behind);
    ASSERT_TRUE(info);
    const auto* response = std::get_if<peer::info::Response>(&*info);
    if (!response) continue;
    const auto* request = std::get_if<peer::GetHeadersRequest>(&response->request);
    ASSERT_TRUE(request) << platform::record::debug_string(response->request);
    EXPECT_TRUE(request->start.empty());
    EXPECT_EQ(request->end, chain_.hashes.back());
    const auto* headers = std::get_if<peer::Headers>(&response->response);
    ASSERT_TRUE(headers);
    ASSERT_EQ(headers->headers, chain_.headers);
    auto txn = behind.temp.env().begin_write();
    for (const Header& header : headers->headers) behind.archive.put_header(txn, header);
    txn.commit();
    state_id = request->peer_state_id;
    ASSERT_TRUE(state_id);
    ASSERT_TRUE(behind.net().push_internal_message(peer::internal_message::Headers{*state_id}, ahead_addr));
  }
  ASSERT_TRUE(state_id);

  // While no fetched body is stored, only the 100 oldest missing blocks are asked for, however
  // often the peer's heartbeat is judged again (one a second): two more of its heartbeats after
  // the hundredth body bring no further request.
  auto heartbeats = std::make_shared<TippedHeartbeats>();
  const LogSinkFor heard(heartbeats);
  std::map<BlockHash, halvern_types::block::body::Body> fetched;
  std::optional<int> heard_at_hundred;
  const auto give_up = std::chrono::steady_clock::now() + async::testing::kEventuallyLimit;
  while (!heard_at_hundred || heartbeats->count.load() < *heard_at_hundred + 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << fetched.size() << " bodies asked for";
    std::optional<PeerInfo> item;
    try {
      item = runtime_.block_on(async::timeout(*steady_, 200ms, behind.created.peer_info_rx.next()));
    } catch (const async::TimedOut&) {
      continue;
    }
    ASSERT_TRUE(item && item->second);
    if (const auto* response = std::get_if<peer::info::Response>(&*item->second)) {
      const auto* block = std::get_if<halvern_types::block::Block>(&response->response);
      ASSERT_TRUE(block);
      fetched.emplace(block->header.hash(), block->body);
      if (fetched.size() == 100 && !heard_at_hundred) heard_at_hundred = heartbeats->count.load();
    }
  }
  ASSERT_EQ(fetched.size(), 100u);
  for (uint32_t i = 0; i < 100; ++i) EXPECT_TRUE(fetched.contains(chain_.hashes[i])) << i;

  // Stored and announced: the rest follows, then the peer's tip is ready.
  auto store = [&](const BlockHash& hash, const halvern_types::block::body::Body& body) {
    auto txn = behind.temp.env().begin_write();
    behind.archive.put_body(txn, hash, body);
    txn.commit();
  };
  for (const auto& [hash, body] : fetched) store(hash, body);
  ASSERT_TRUE(behind.net().push_internal_message(peer::internal_message::BodiesAvailable{*state_id}, ahead_addr));
  std::optional<halvern_types::Tip> ready;
  for (int i = 0; i < 200 && !ready; ++i) {
    std::optional<peer::Info> info = next(behind);
    ASSERT_TRUE(info);
    if (const auto* tip = std::get_if<peer::info::NewTipReady>(&*info)) ready = tip->tip;
    const auto* response = std::get_if<peer::info::Response>(&*info);
    if (!response) continue;
    const auto* block = std::get_if<halvern_types::block::Block>(&response->response);
    ASSERT_TRUE(block);
    const BlockHash hash = block->header.hash();
    if (fetched.emplace(hash, block->body).second) {
      store(hash, block->body);
      ASSERT_TRUE(behind.net().push_internal_message(peer::internal_message::BodiesAvailable{*state_id}, ahead_addr));
    }
  }
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->block_hash, chain_.hashes.back());
  EXPECT_EQ(ready->main_block_hash, chain_.main.back());
  EXPECT_EQ(fetched.size(), kBlocks);
}

}  // namespace
}  // namespace halvern::net
