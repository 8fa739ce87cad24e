// The clients against the simulated L1's enforcer services in the same process: the whole road
// from a mined L1 block to the node's records, and channels that go while calls are open.
#include <gtest/gtest.h>

#include "lib/types/proto/mainchain/client.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "tests/support/simulator.hpp"
#include "types/util/hexstr.hpp"

namespace halvern::types::proto::mainchain {
namespace {

template <class T>
T item(platform::async::Runtime& rt, EventStream& stream) {
  std::optional<EventItem> next = rt.block_on(stream.next());
  EXPECT_TRUE(next && std::holds_alternative<Event>(*next));
  if (!next || !std::holds_alternative<Event>(*next)) return T{};
  const Event& event = std::get<Event>(*next);
  EXPECT_TRUE(std::holds_alternative<T>(event)) << event.debug_string();
  return std::holds_alternative<T>(event) ? std::get<T>(event) : T{};
}

TEST(ClientAgainstSimulatedL1, FollowsBlocksDepositsAndReorganisations) {
  quorvel_sim::Simulator sim{quorvel_sim::Options{}};
  platform::async::Runtime rt(2, 1);
  Channel channel = Channel::open("http://127.0.0.1:" + std::to_string(sim.ports().grpc));
  ValidatorClient validator(channel);
  WalletClient wallet(channel);

  EXPECT_EQ(rt.block_on(channel.check_health("vesk.mainchain.v1.ValidatorService")), 1);
  EXPECT_EQ(rt.block_on(validator.get_chain_info()).network, platform::bitcoin::Network::Regtest);
  EXPECT_TRUE(rt.block_on(wallet.create_new_address()).is_valid_for_network(platform::bitcoin::Network::Regtest));

  EventStream stream = rt.block_on(validator.subscribe_events());
  std::vector<MainBlockHash> mined = sim.mine(3);
  BlockHeaderInfo tip = rt.block_on(validator.get_chain_tip());
  EXPECT_EQ(tip.block_hash, mined[2]);
  EXPECT_EQ(tip.height, 3u);
  EXPECT_EQ(tip.work, Work(2));
  for (const MainBlockHash& hash : mined) EXPECT_EQ(item<ConnectBlock>(rt, stream).header_info.block_hash, hash);

  auto entries = rt.block_on(validator.get_block_infos(tip.block_hash, 19999));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_TRUE(entries->back().first.prev_block_hash.is_zero());

  // A deposit to a sidechain address and one to a game deposit address.
  const halvern_types::address::Address address(std::array<std::uint8_t, 20>{9, 8, 7});
  const std::string player = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
  MainTxid plain = rt.block_on(wallet.create_deposit_tx(address, 50'000, 1'000));
  MainTxid game = rt.block_on(wallet.create_deposit_tx_to("qrvl:" + player, 20'000, 1'000));
  std::vector<MainBlockHash> with_deposits = sim.mine(1);
  ConnectBlock connect = item<ConnectBlock>(rt, stream);
  EXPECT_EQ(connect.header_info.block_hash, with_deposits[0]);
  std::vector<Deposit> deposits;
  for (const Deposit& d : connect.block_info.deposits()) deposits.push_back(d);
  ASSERT_EQ(deposits.size(), 2u);
  EXPECT_EQ(deposits[0].outpoint.txid, plain);
  EXPECT_EQ(deposits[0].output.address, address);
  EXPECT_EQ(deposits[0].output.content, halvern_types::transaction::output::Content(std::uint64_t{50'000}));
  EXPECT_FALSE(deposits[0].game_account);
  EXPECT_EQ(deposits[1].outpoint.txid, game);
  EXPECT_EQ(deposits[1].output.address, halvern_types::address::Address());
  ASSERT_TRUE(deposits[1].game_account);
  EXPECT_EQ(halvern_types::util::to_hex(*deposits[1].game_account), player);
  EXPECT_LT(deposits[0].tx_index, deposits[1].tx_index);

  // A branch from height 3 that overtakes the tip: the old tip leaves, the branch joins.
  std::vector<MainBlockHash> branch = sim.reorg(3, 2);
  EXPECT_EQ(item<DisconnectBlock>(rt, stream).block_hash, with_deposits[0]);
  for (const MainBlockHash& hash : branch) EXPECT_EQ(item<ConnectBlock>(rt, stream).header_info.block_hash, hash);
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
      auto tip = platform::async::spawn(co_await boost::asio::this_coro::executor, validator.get_chain_tip());
      channel.reset();
    }(url));
  }
  // Still usable afterwards.
  Channel channel = Channel::open(url);
  EXPECT_EQ(rt.block_on(ValidatorClient(channel).get_chain_tip()).height, 0u);
}

}  // namespace
}  // namespace halvern::types::proto::mainchain
