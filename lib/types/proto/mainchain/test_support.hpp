// Test support for the enforcer clients against the simulated L1, whether it runs in the test's
// own process or as a process of its own: reading events off a stream, and the walk from mined
// L1 blocks to the node's records that both kinds of test take.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/types/proto/mainchain/client.hpp"
#include "platform/async/runtime.hpp"
#include "types/util/hexstr.hpp"

namespace halvern::types::proto::mainchain::testing {

// The next stream item, which must be an event of kind T; a failure and a default T otherwise.
template <class T>
T next_event(platform::async::Runtime& rt, EventStream& stream) {
  std::optional<EventItem> next = rt.block_on(stream.next());
  EXPECT_TRUE(next && std::holds_alternative<Event>(*next));
  if (!next || !std::holds_alternative<Event>(*next)) return T{};
  const Event& event = std::get<Event>(*next);
  EXPECT_TRUE(std::holds_alternative<T>(event)) << event.debug_string();
  return std::holds_alternative<T>(event) ? std::get<T>(event) : T{};
}

// How a test moves the simulated L1's chain; each gives the hashes of the new blocks.
struct L1Chain {
  // Mines `blocks` blocks on the tip.
  std::function<std::vector<MainBlockHash>(unsigned blocks)> mine;
  // Mines a branch of `blocks` blocks from `height` that overtakes the tip.
  std::function<std::vector<MainBlockHash>(unsigned height, unsigned blocks)> reorg;
};

// On a fresh simulated L1 reached through `channel`: health, chain info and a new address; three
// mined blocks followed over the event stream and their infos back to genesis; a deposit to a
// sidechain address and one to a game deposit address in one block; a reorganisation that takes
// that block away.
inline void follows_blocks_deposits_and_reorganisations(platform::async::Runtime& rt,
                                                        const Channel& channel, const L1Chain& l1) {
  ValidatorClient validator(channel);
  WalletClient wallet(channel);
  EXPECT_EQ(rt.block_on(channel.check_health("vesk.mainchain.v1.ValidatorService")), 1);
  EXPECT_EQ(rt.block_on(validator.get_chain_info()).network, platform::bitcoin::Network::Regtest);
  EXPECT_TRUE(rt.block_on(wallet.create_new_address())
                  .is_valid_for_network(platform::bitcoin::Network::Regtest));

  EventStream stream = rt.block_on(validator.subscribe_events());
  std::vector<MainBlockHash> mined = l1.mine(3);
  ASSERT_EQ(mined.size(), 3u);
  BlockHeaderInfo tip = rt.block_on(validator.get_chain_tip());
  EXPECT_EQ(tip.block_hash, mined[2]);
  EXPECT_EQ(tip.height, 3u);
  EXPECT_EQ(tip.work, Work(2));
  for (const MainBlockHash& hash : mined)
    EXPECT_EQ(next_event<ConnectBlock>(rt, stream).header_info.block_hash, hash);

  auto entries = rt.block_on(validator.get_block_infos(tip.block_hash, 19999));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_TRUE(entries->back().first.prev_block_hash.is_zero());
  EXPECT_EQ(rt.block_on(validator.get_block_infos(tip.block_hash, 1))->size(), 2u);

  const halvern_types::address::Address address(std::array<std::uint8_t, 20>{9, 8, 7});
  const std::string player = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
  MainTxid plain = rt.block_on(wallet.create_deposit_tx(address, 50'000, 1'000));
  MainTxid game = rt.block_on(wallet.create_deposit_tx_to("qrvl:" + player, 20'000, 1'000));
  std::vector<MainBlockHash> with_deposits = l1.mine(1);
  ASSERT_EQ(with_deposits.size(), 1u);
  ConnectBlock connect = next_event<ConnectBlock>(rt, stream);
  EXPECT_EQ(connect.header_info.block_hash, with_deposits[0]);
  std::vector<Deposit> deposits;
  for (const Deposit& d : connect.block_info.deposits()) deposits.push_back(d);
  ASSERT_EQ(deposits.size(), 2u);
  EXPECT_EQ(deposits[0].outpoint.txid, plain);
  EXPECT_EQ(deposits[0].output.address, address);
  EXPECT_EQ(deposits[0].output.content,
            halvern_types::transaction::output::Content(std::uint64_t{50'000}));
  EXPECT_FALSE(deposits[0].game_account);
  EXPECT_EQ(deposits[1].outpoint.txid, game);
  EXPECT_EQ(deposits[1].output.address, halvern_types::address::Address());
  ASSERT_TRUE(deposits[1].game_account);
  EXPECT_EQ(halvern_types::util::to_hex(*deposits[1].game_account), player);
  EXPECT_LT(deposits[0].tx_index, deposits[1].tx_index);

  // A branch from height 3 that overtakes the tip: the old tip leaves, the branch joins.
  std::vector<MainBlockHash> branch = l1.reorg(3, 2);
  ASSERT_EQ(branch.size(), 2u);
  EXPECT_EQ(next_event<DisconnectBlock>(rt, stream).block_hash, with_deposits[0]);
  for (const MainBlockHash& hash : branch)
    EXPECT_EQ(next_event<ConnectBlock>(rt, stream).header_info.block_hash, hash);
}

}  // namespace halvern::types::proto::mainchain::testing
