// Merging peers' mainchain ancestry requests and answering every asker.
#include "lib/node/net_task/ancestry_waiters.hpp"

#include <gtest/gtest.h>

#include "lib/node/error/net_task.hpp"
#include "lib/node/net_task/test_support.hpp"

namespace halvern::node::net_task {
namespace {

using mainchain_task::AncestorInfosRequest;
using mainchain_task::AncestorInfosResponse;
using mainchain_task::Request;
using mainchain_task::Response;
using halvern_types::net::peer::SocketAddr;

SocketAddr peer_at(uint16_t port) { return SocketAddr{halvern_types::net::peer::Ipv4{}, port}; }
net::peer::PeerStateId state(uint8_t b) { return net::peer::PeerStateId(std::array<uint8_t, 32>{b}); }
Request request(uint32_t id) { return Request(AncestorInfosRequest{testing::main_hash(id)}); }

TEST(AncestryWaiters, IdenticalRequestsAreSentOnceAndEveryAskerIsAnswered) {
  AncestryWaiters waiters;
  EXPECT_TRUE(waiters.add(request(1), peer_at(1), state(1)).first);
  EXPECT_FALSE(waiters.add(request(1), peer_at(2), state(2)).first);
  EXPECT_TRUE(waiters.add(request(2), peer_at(1), state(3)).first);

  auto answers = waiters.answer(Response(AncestorInfosResponse{testing::main_hash(1), true}));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].first, peer_at(1));
  EXPECT_EQ(std::get<net::peer::internal_message::MainchainAncestors>(answers[0].second).peer_state_id, state(1));
  EXPECT_EQ(std::get<net::peer::internal_message::MainchainAncestors>(answers[1].second).peer_state_id, state(2));
  // A second answer to the same request finds nobody; the other request still waits, and a new
  // asker of the first sends it again.
  EXPECT_TRUE(waiters.answer(Response(AncestorInfosResponse{testing::main_hash(1), true})).empty());
  EXPECT_EQ(waiters.size(), 1u);
  EXPECT_TRUE(waiters.add(request(1), peer_at(3), state(4)).first);
}

TEST(AncestryWaiters, AnUnknownBlockIsOneSharedError) {
  AncestryWaiters waiters;
  (void)waiters.add(request(7), peer_at(1), state(1));
  (void)waiters.add(request(7), peer_at(2), state(2));
  auto answers = waiters.answer(Response(AncestorInfosResponse{testing::main_hash(7), false}));
  ASSERT_EQ(answers.size(), 2u);
  const auto& first = std::get<net::peer::internal_message::MainchainAncestorsError>(answers[0].second).error;
  const auto& second = std::get<net::peer::internal_message::MainchainAncestorsError>(answers[1].second).error;
  EXPECT_EQ(first, second);
  EXPECT_EQ(platform::render_chain(first), "Requested block was not available: " + testing::main_hash(7).to_string());
  EXPECT_EQ(std::get<net::peer::internal_message::MainchainAncestorsError>(answers[1].second).peer_state_id, state(2));
}

// The mainchain task took no request: every asker hears it (so that its connection judges the
// state again later), and the request is forgotten, so that the next asker sends it again.
TEST(AncestryWaiters, ARequestNotTakenFailsEveryAskerAndIsForgotten) {
  AncestryWaiters waiters;
  (void)waiters.add(request(3), peer_at(1), state(1));
  (void)waiters.add(request(3), peer_at(2), state(2));
  (void)waiters.add(request(4), peer_at(1), state(3));
  const std::exception_ptr failure = error::net_task::MainchainAncestors::request_not_taken();
  auto answers = waiters.fail(request(3), failure);
  ASSERT_EQ(answers.size(), 2u);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto& m = std::get<net::peer::internal_message::MainchainAncestorsError>(answers[i].second);
    EXPECT_EQ(answers[i].first, peer_at(static_cast<uint16_t>(i + 1)));
    EXPECT_EQ(m.peer_state_id, state(static_cast<uint8_t>(i + 1)));
    EXPECT_EQ(platform::render_chain(m.error), "the mainchain task took no request");
  }
  EXPECT_TRUE(waiters.fail(request(3), failure).empty());
  EXPECT_EQ(waiters.size(), 1u);
  EXPECT_TRUE(waiters.add(request(3), peer_at(3), state(4)).first);
}

TEST(AncestryWaiters, BoundedOldestRequestOut) {
  AncestryWaiters waiters;
  for (uint32_t i = 0; i <= kMaxWaitingRequests; ++i) (void)waiters.add(request(i), peer_at(1), state(1));
  EXPECT_EQ(waiters.size(), kMaxWaitingRequests);
  EXPECT_TRUE(waiters.answer(Response(AncestorInfosResponse{testing::main_hash(0), true})).empty());
  EXPECT_EQ(waiters.answer(Response(AncestorInfosResponse{testing::main_hash(1), true})).size(), 1u);
  for (uint16_t p = 0; p < 2 * kMaxPeersPerRequest; ++p) (void)waiters.add(request(5000), peer_at(p), state(1));
  EXPECT_EQ(waiters.answer(Response(AncestorInfosResponse{testing::main_hash(5000), true})).size(),
            kMaxPeersPerRequest);
}

// An asker the bounds drop (every asker of the oldest request when a new one needs its room, or
// an asker past the most per request) hears a failure at once, so that its connection judges the
// state again at the peer's next heartbeat. Before, it was dropped unheard and the state it asked
// for was never judged again.
TEST(AncestryWaiters, AskersTheBoundsDropAreFailedAtOnce) {
  using net::peer::internal_message::MainchainAncestorsError;
  auto expect_dropped = [](const AncestryWaiters::Answers& dropped,
                           const std::vector<std::pair<SocketAddr, net::peer::PeerStateId>>& askers) {
    ASSERT_EQ(dropped.size(), askers.size());
    for (std::size_t i = 0; i < askers.size(); ++i) {
      const auto* m = std::get_if<MainchainAncestorsError>(&dropped[i].second);
      ASSERT_TRUE(m);
      EXPECT_EQ(dropped[i].first, askers[i].first);
      EXPECT_EQ(m->peer_state_id, askers[i].second);
      EXPECT_EQ(platform::render_chain(m->error), "too many peers wait for mainchain ancestry; this asker was dropped");
    }
  };
  AncestryWaiters waiters;
  EXPECT_TRUE(waiters.add(request(0), peer_at(1), state(1)).dropped.empty());
  EXPECT_TRUE(waiters.add(request(0), peer_at(2), state(2)).dropped.empty());
  for (uint32_t i = 1; i < kMaxWaitingRequests; ++i)
    ASSERT_TRUE(waiters.add(request(i), peer_at(1), state(3)).dropped.empty());
  // One request too many: the oldest one's askers are failed.
  AncestryWaiters::Added added = waiters.add(request(kMaxWaitingRequests), peer_at(3), state(4));
  EXPECT_TRUE(added.first);
  expect_dropped(added.dropped, {{peer_at(1), state(1)}, {peer_at(2), state(2)}});
  EXPECT_EQ(waiters.size(), kMaxWaitingRequests);

  // One asker too many for a request: that asker is failed; one already waiting is not.
  for (uint16_t p = 1; p < kMaxPeersPerRequest; ++p)
    ASSERT_TRUE(waiters.add(request(kMaxWaitingRequests), peer_at(100 + p), state(5)).dropped.empty());
  EXPECT_TRUE(waiters.add(request(kMaxWaitingRequests), peer_at(3), state(4)).dropped.empty());
  added = waiters.add(request(kMaxWaitingRequests), peer_at(7), state(6));
  EXPECT_FALSE(added.first);
  expect_dropped(added.dropped, {{peer_at(7), state(6)}});
  EXPECT_EQ(waiters.answer(Response(AncestorInfosResponse{testing::main_hash(kMaxWaitingRequests), true})).size(),
            kMaxPeersPerRequest);
}

}  // namespace
}  // namespace halvern::node::net_task
