// Peer responses on real stores: the header checks one row each, the pairs that match no
// request, and the block bodies that make tips ready (or not).
#include "lib/node/net_task/response.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "lib/node/net_task/test_support.hpp"
#include "lib/state/block.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/time.hpp"
#include "platform/record/debug.hpp"

namespace halvern::node::net_task {
namespace {

namespace peer = net::peer;
using halvern_types::block::Block;
using halvern_types::block::Header;
using halvern_types::hashes::BlockHash;
using testing::TestNode;
using testing::World;

// The peer manager's side: which peers were dropped and which messages were queued.
class RecordingPeers : public PeerActions {
 public:
  void remove_active_peer(const SocketAddr& addr) override { removed.push_back(addr); }
  bool push_internal_message(peer::InternalMessage message, const SocketAddr& addr) override {
    // Kept as debug text, so a test can pick out a message kind by the start of the string.
    pushed.emplace_back(platform::record::debug_string(message), addr);
    return true;
  }
  std::vector<SocketAddr> removed;
  std::vector<std::pair<std::string, SocketAddr>> pushed;
};

const SocketAddr kPeer = *SocketAddr::parse("127.0.0.1:4000");
// Put in every header and block request the helpers build, since handle_response takes headers and
// blocks only when peer_state_id is set.
const peer::PeerStateId kState(std::array<uint8_t, 32>{7});

// Node 0 is the tested node; node 1 builds a chain g0..g3 that node 0 has not seen.
struct Bench {
  // blocks_ and tips_ are filled in step, so index i means the block at height i in both.
  Bench() : world_(2) {
    auto [tx, rx] = platform::async::unbounded_channel<NewTipItem>();
    new_tips_tx_.emplace(std::move(tx));
    new_tips_rx_.emplace(std::move(rx));
    for (auto& [block, tip] : world_.extend(builder(), 4)) {
      blocks_.push_back(block);
      tips_.push_back(tip);
    }
  }

  TestNode& tested() { return world_.node(0); }
  TestNode& builder() { return world_.node(1); }
  const Header& header(size_t i) const { return blocks_.at(i).header; }
  BlockHash hash(size_t i) const { return blocks_.at(i).header.hash(); }

  // Headers only, parents first: store_headers(3) puts g0, g1 and g2 and leaves their bodies
  // missing.
  void store_headers(size_t count) {
    auto txn = tested().write();
    for (size_t i = 0; i < count; ++i) tested().archive().put_header(txn, header(i));
    txn.commit();
  }

  void handle(const peer::ResponseMessage& response, const peer::Request& request) {
    handle_response(tested().stores(), peers_, waiting_, *new_tips_tx_, kPeer, response, request);
  }

  // The tips queued so far.
  std::vector<Tip> queued() {
    std::vector<Tip> out;
    for (int i = 0; i < 100; ++i) {
      auto next = rt_.block_on(next_now());
      if (!next) break;
      EXPECT_EQ(next->source, kPeer);
      out.push_back(next->tip);
    }
    return out;
  }

  // end is an index into the chain and height the height claimed for it; they are separate so that
  // a row can make them disagree.
  peer::GetHeadersRequest headers_request(std::set<BlockHash> start, size_t end, uint32_t height) {
    return peer::GetHeadersRequest{std::move(start), hash(end), height, kState};
  }
  // No ancestor is given, so handle_block looks for missing bodies from height 0.
  peer::GetBlockRequest block_request(size_t block, const Tip& descendant) {
    return peer::GetBlockRequest{hash(block), descendant, std::nullopt, kState, std::nullopt};
  }
  peer::ResponseMessage headers(std::initializer_list<size_t> which) {
    peer::Headers out;
    for (size_t i : which) out.headers.push_back(header(i));
    return out;
  }

  platform::async::Runtime rt_{1, 1};
  World world_;
  std::vector<Block> blocks_;
  std::vector<Tip> tips_;
  RecordingPeers peers_;
  // Lives across handle calls, so a tip filed by one response is found by a later one.
  TipsWaitingForBodies waiting_{kMaxBlocksWaitingForBodies};
  std::optional<NewTipSender> new_tips_tx_;
  std::optional<platform::async::Receiver<NewTipItem>> new_tips_rx_;

  boost::asio::awaitable<std::optional<NewTipItem>> next_now() {
    auto next = new_tips_rx_->next();
    try {
      co_return co_await platform::async::timeout(*platform::async::steady_clock(), std::chrono::milliseconds(20),
                                                  std::move(next));
    } catch (const platform::async::TimedOut&) {
    }
    co_return std::nullopt;
  }
};

class Responses : public ::testing::Test, public Bench {};

// Each row is shaped to pass the checks that come before the one it names. For "invalid end
// height" the batch ends at 0 + 3 = 3 against a claimed 4. For "non-sequential" the claim is 2,
// because two headers after g0 give 0 + 2 = 2; the height check passes and the gap between g1 and
// g3 is what fails.
TEST_F(Responses, HeaderChecksDropThePeerAndStoreNothing) {
  struct Row {
    const char* name;
    std::function<void(Bench&)> prepare;
    std::function<peer::GetHeadersRequest(Bench&)> request;
    std::function<peer::ResponseMessage(Bench&)> response;
  };
  const std::vector<Row> rows = {
      {"missing end", nullptr, [](Bench& t) { return t.headers_request({t.hash(0)}, 3, 3); },
       [](Bench&) { return peer::ResponseMessage(peer::Headers{}); }},
      {"unexpected end", nullptr, [](Bench& t) { return t.headers_request({t.hash(0)}, 3, 3); },
       [](Bench& t) { return t.headers({1, 2}); }},
      {"invalid start", nullptr, [](Bench& t) { return t.headers_request({}, 3, 3); },
       [](Bench& t) { return t.headers({1, 2, 3}); }},
      {"invalid end height", nullptr, [](Bench& t) { return t.headers_request({t.hash(0)}, 3, 4); },
       [](Bench& t) { return t.headers({1, 2, 3}); }},
      {"non-sequential", nullptr, [](Bench& t) { return t.headers_request({t.hash(0)}, 3, 2); },
       [](Bench& t) { return t.headers({1, 3}); }},
      {"invalidated",
       [](Bench& t) {
         // Runs after the loop's store_headers(1), so g0 is put a second time. g1 passes the
         // checks and the invalidated g2 stops the batch in its middle.
         t.store_headers(3);
         auto txn = t.tested().write();
         t.tested().archive().invalidate_block(txn, t.hash(2));
         txn.commit();
       },
       [](Bench& t) { return t.headers_request({t.hash(0)}, 3, 3); },
       [](Bench& t) { return t.headers({1, 2, 3}); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new Bench for each row, used instead of the fixture's own members, keeps stores and
    // recorded peers from carrying over; this is why the row functions take a Bench&.
    Bench t;
    t.store_headers(1);
    if (row.prepare) row.prepare(t);
    t.handle(row.response(t), row.request(t));
    EXPECT_EQ(t.peers_.removed, std::vector{kPeer});
    EXPECT_TRUE(t.peers_.pushed.empty());
    // No prepare step stores g3, so finding it would mean that a refused batch was written.
    EXPECT_FALSE(t.tested().archive().try_get_header(t.tested().read(), t.hash(3)));
  }
}

TEST_F(Responses, GoodHeadersAreStoredAndTheConnectionIsTold) {
  // From the chain's first block, whatever the start set holds; then a batch after a stored
  // start, skipping what is stored.
  handle(headers({0, 1}), headers_request({}, 1, 1));
  // g1 is already stored by the first batch and is passed over; g2 and g3 are put, and the end
  // height is 0 + 3 = 3.
  handle(headers({1, 2, 3}), headers_request({hash(0)}, 3, 3));
  EXPECT_TRUE(peers_.removed.empty());
  ASSERT_EQ(peers_.pushed.size(), 2u);
  EXPECT_EQ(tested().archive().get_height(tested().read(), hash(3)), 3u);
}

TEST_F(Responses, AnswersThatFitNoRequestDropThePeer) {
  store_headers(1);
  const peer::Request get_headers = headers_request({hash(0)}, 3, 3);
  const peer::Request get_block = block_request(1, tips_[1]);
  const peer::Request push = peer::PushTransactionRequest{};
  struct Row {
    const char* name;
    peer::ResponseMessage response;
    const peer::Request* request;
    bool dropped;
  };
  // For NoHeader and NoBlock the hash decides: naming g2 drops the peer, naming the block asked
  // for does not. No row gets as far as storing headers or a body.
  const std::vector<Row> rows = {
      {"headers for a block request", headers({1}), &get_block, true},
      {"no header naming another hash", peer::NoHeader{hash(2)}, &get_headers, true},
      {"no header naming the end", peer::NoHeader{hash(3)}, &get_headers, false},
      {"no block naming another hash", peer::NoBlock{hash(2)}, &get_block, true},
      {"no block naming the block", peer::NoBlock{hash(1)}, &get_block, false},
      {"transaction accepted with another txid", peer::TransactionAccepted{}, &push, false},
      {"block for a push", blocks_[1], &push, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows share the fixture's record, so it is cleared before each.
    peers_.removed.clear();
    handle(row.response, *row.request);
    EXPECT_EQ(peers_.removed.size(), row.dropped ? 1u : 0u);
  }
}

TEST_F(Responses, BodiesMakeTipsReadyAsTheirBranchFillsIn) {
  // handle_block looks up heights in the archive, so the headers must be there first; only bodies
  // are missing in this test.
  store_headers(4);
  const Tip& d = tips_[3];
  auto bodies_available = [&] {
    return std::count_if(peers_.pushed.begin(), peers_.pushed.end(),
                         [](const auto& p) { return p.first.starts_with("BodiesAvailable"); });
  };
  // g3 first: d waits for g0, nothing is ready.
  handle(blocks_[3], block_request(3, d));
  // g3's parent is g2 while the node has no tip, so g3 is not announced on its own, and no tip was
  // waiting for it.
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(bodies_available(), 0);
  // g0 extends the empty chain and is announced; d's branch with bodies ends at g0 (announced
  // again for d's source) and d now waits for g1.
  handle(blocks_[0], block_request(0, d));
  // The first entry is g0 itself, whose absent parent matches the absent tip. The second comes
  // from d's waiting entry: the next gap is g1, so its parent g0 is offered.
  EXPECT_EQ(queued(), (std::vector{tips_[0], tips_[0]}));
  EXPECT_EQ(bodies_available(), 1);
  // g1: d's branch with bodies now ends at g1; d waits for g2.
  handle(blocks_[1], block_request(1, d));
  // Queued tips are never acted on here, so the node still has no tip and g1 is not announced as
  // its child; the single entry comes from d.
  EXPECT_EQ(queued(), std::vector{tips_[1]});
  // g2 completes d.
  handle(blocks_[2], block_request(2, d));
  EXPECT_EQ(queued(), std::vector{tips_[3]});
  // One each for g0, g1 and g2; g3 came while bodies below it were missing and gave none.
  EXPECT_EQ(bodies_available(), 3);
  EXPECT_TRUE(peers_.removed.empty());
  // Taking g2's entry emptied the map, and d, now complete, was not filed again.
  EXPECT_EQ(waiting_.size(), 0u);
}

TEST_F(Responses, BlockOutsideTheDescendantsMainchainIsStoredButNotAnnounced) {
  store_headers(1);
  // A descendant tip whose mainchain block precedes g0's verification.
  const Tip d{hash(0), testing::main_hash(1)};
  handle(blocks_[0], block_request(0, d));
  EXPECT_TRUE(tested().has_body(hash(0)));
  // g0 would extend the empty chain, so the lack of a verification within d's mainchain ancestry
  // is all that holds it back.
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(peers_.removed.empty());
}

TEST_F(Responses, ABodyOtherThanTheStoredOneDropsThePeer) {
  store_headers(1);
  tested().store(blocks_[0]);
  Block other = blocks_[0];
  // Only the body changes. The header keeps the requested hash, so the answer passes the hash
  // check and the difference is found by put_body.
  other.body.coinbase.memo = {1};
  handle(other, block_request(0, tips_[0]));
  EXPECT_EQ(peers_.removed, std::vector{kPeer});
  EXPECT_EQ(tested().archive().get_body(tested().read(), hash(0)), blocks_[0].body);
}

TEST_F(Responses, ABodyOverItsHeightsLimitsIsRefusedBeforeItIsStored) {
  store_headers(1);
  Block big = blocks_[0];
  // g0 has height 0, so this is one authorization over its limit. The header is untouched, which
  // leaves within_limits as the check that refuses the block.
  big.body.authorizations.resize(state::block::sigops_limit(0) + 1);
  handle(big, block_request(0, tips_[0]));
  EXPECT_EQ(peers_.removed, std::vector{kPeer});
  EXPECT_FALSE(tested().has_body(hash(0)));
  EXPECT_TRUE(queued().empty());
}

}  // namespace
}  // namespace halvern::node::net_task
