// The clients against the simulated L1's enforcer services in the same process: the whole road
// from a mined L1 block to the node's records, and channels that go while calls are open.
#include <gtest/gtest.h>

#include "lib/types/proto/mainchain/client.hpp"
#include "lib/types/proto/mainchain/test_support.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "tests/support/simulator.hpp"

namespace halvern::types::proto::mainchain {
namespace {

TEST(ClientAgainstSimulatedL1, FollowsBlocksDepositsAndReorganisations) {
  quorvel_sim::Simulator sim{quorvel_sim::Options{}};
  platform::async::Runtime rt(2, 1);
  Channel channel = Channel::open("http://127.0.0.1:" + std::to_string(sim.ports().grpc));
  testing::follows_blocks_deposits_and_reorganisations(
      rt, channel,
      {.mine = [&](unsigned blocks) { return sim.mine(blocks); },
       .reorg = [&](unsigned height, unsigned blocks) { return sim.reorg(height, blocks); }});
}

// The last channel reference goes on a run-time worker while a stream and a unary call are still
// open: the worker does not wait for them, and gRPC's callback threads never drop the channel.
TEST(ClientAgainstSimulatedL1, ChannelsDroppedWithOpenCallsOnAWorker) {
  quorvel_sim::Simulator sim{quorvel_sim::Options{}};
  platform::async::Runtime rt(1, 1);
  const std::string url = "http://127.0.0.1:" + std::to_string(sim.ports().grpc);
  for (int round = 0; round < 20; ++round) {
    rt.block_on([](std::string url) -> boost::asio::awaitable<void> {
      std::optional<Channel> channel(Channel::open(url));
      ValidatorClient validator(*channel);
      EventStream stream = co_await validator.subscribe_events();
      // A call in flight whose caller goes away at once.
      auto tip = platform::async::spawn(co_await boost::asio::this_coro::executor,
                                        validator.get_chain_tip());
      channel.reset();
    }(url));
  }
  // Still usable afterwards.
  Channel channel = Channel::open(url);
  EXPECT_EQ(rt.block_on(ValidatorClient(channel).get_chain_tip()).height, 0u);
}

}  // namespace
}  // namespace halvern::types::proto::mainchain
