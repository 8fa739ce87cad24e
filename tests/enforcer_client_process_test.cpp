// The node's enforcer clients against the simulated L1 started as a separate process: every
// service the node calls, from a mined L1 block to the node's records, and the simulator's fault
// switches as the clients see them. The chain is driven over the control JSON-RPC.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/types/proto/mainchain/client.hpp"
#include "platform/async/runtime.hpp"
#include "platform/bitcoin/consensus.hpp"
#include "tests/support/sim_process.hpp"
#include "types/util/hexstr.hpp"

namespace halvern::types::proto::mainchain {
namespace {

using nlohmann::json;
using quorvel_sim::testing::SimProcess;

std::vector<MainBlockHash> hashes(const json& list) {
  std::vector<MainBlockHash> out;
  for (const json& h : list) out.push_back(MainBlockHash::parse(h.get<std::string>()));
  return out;
}

std::vector<MainBlockHash> mine(const SimProcess& sim, unsigned blocks = 1) {
  return hashes(sim.control("mine", {{"blocks", blocks}}));
}

// The next stream item, which must be an event of kind T.
template <class T>
T item(platform::async::Runtime& rt, EventStream& stream) {
  std::optional<EventItem> next = rt.block_on(stream.next());
  EXPECT_TRUE(next && std::holds_alternative<Event>(*next));
  if (!next || !std::holds_alternative<Event>(*next)) return T{};
  const Event& event = std::get<Event>(*next);
  EXPECT_TRUE(std::holds_alternative<T>(event)) << event.debug_string();
  return std::holds_alternative<T>(event) ? std::get<T>(event) : T{};
}

template <class T>
Error failure_of(platform::async::Runtime& rt, boost::asio::awaitable<T> call) {
  try {
    rt.block_on(std::move(call));
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "the call succeeded";
  return Error::missing_field("", "");
}

class EnforcerClientProcess : public testing::Test {
 protected:
  SimProcess sim;
  platform::async::Runtime rt{2, 1};
  Channel channel = Channel::open(sim.url("grpc"));
  ValidatorClient validator{channel};
  WalletClient wallet{channel};
  BlockProducerClient producer{channel};
};

TEST_F(EnforcerClientProcess, FollowsBlocksDepositsAndReorganisations) {
  EXPECT_EQ(rt.block_on(channel.check_health("vesk.mainchain.v1.ValidatorService")), 1);
  EXPECT_EQ(rt.block_on(validator.get_chain_info()).network, platform::bitcoin::Network::Regtest);
  EXPECT_TRUE(rt.block_on(wallet.create_new_address()).is_valid_for_network(platform::bitcoin::Network::Regtest));

  EventStream stream = rt.block_on(validator.subscribe_events());
  std::vector<MainBlockHash> mined = mine(sim, 3);
  ASSERT_EQ(mined.size(), 3u);
  BlockHeaderInfo tip = rt.block_on(validator.get_chain_tip());
  EXPECT_EQ(tip.block_hash, mined[2]);
  EXPECT_EQ(tip.height, 3u);
  EXPECT_EQ(tip.work, Work(2));
  for (const MainBlockHash& hash : mined) EXPECT_EQ(item<ConnectBlock>(rt, stream).header_info.block_hash, hash);

  auto entries = rt.block_on(validator.get_block_infos(tip.block_hash, 19999));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_TRUE(entries->back().first.prev_block_hash.is_zero());
  EXPECT_EQ(rt.block_on(validator.get_block_infos(tip.block_hash, 1))->size(), 2u);

  // A deposit to a sidechain address and one to a game deposit address.
  const halvern_types::address::Address address(std::array<std::uint8_t, 20>{9, 8, 7});
  const std::string player = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
  MainTxid plain = rt.block_on(wallet.create_deposit_tx(address, 50'000, 1'000));
  MainTxid game = rt.block_on(wallet.create_deposit_tx_to("qrvl:" + player, 20'000, 1'000));
  std::vector<MainBlockHash> with_deposits = mine(sim);
  ASSERT_EQ(with_deposits.size(), 1u);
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
  std::vector<MainBlockHash> branch = hashes(sim.control("reorg", {{"height", 3}, {"blocks", 2}}));
  ASSERT_EQ(branch.size(), 2u);
  EXPECT_EQ(item<DisconnectBlock>(rt, stream).block_hash, with_deposits[0]);
  for (const MainBlockHash& hash : branch) EXPECT_EQ(item<ConnectBlock>(rt, stream).header_info.block_hash, hash);
}

TEST_F(EnforcerClientProcess, BmmRequestsTransactionsAndBundlesReachTheChain) {
  EventStream stream = rt.block_on(validator.subscribe_events());
  const MainBlockHash genesis = rt.block_on(validator.get_chain_tip()).block_hash;

  // A BMM request for a sidechain block: the next block commits to it and carries the request.
  halvern_types::hashes::Hash side_bytes;
  side_bytes.fill(0x5a);
  const halvern_types::hashes::BlockHash side_block(side_bytes);
  MainTxid request = rt.block_on(wallet.create_bmm_critical_data_tx(12'345, side_block, genesis));
  // An OP_RETURN payload sent through the wallet.
  const std::vector<std::uint8_t> payload = {'Q', 'R', 'V', 'L', 1, 2, 3};
  MainTxid sent = rt.block_on(wallet.send_transaction(payload, 700));
  std::vector<MainBlockHash> block = mine(sim);
  ConnectBlock connect = item<ConnectBlock>(rt, stream);
  EXPECT_EQ(connect.header_info.block_hash, block.at(0));
  EXPECT_EQ(connect.block_info.bmm_commitment, side_block);
  json txids = sim.control("block", {{"hash", block.at(0).to_string()}}).at("txids");
  EXPECT_NE(std::find(txids.begin(), txids.end(), request.to_string()), txids.end());
  EXPECT_NE(std::find(txids.begin(), txids.end(), sent.to_string()), txids.end());

  // A proposed bundle is recorded byte for byte; its events come with a later block.
  platform::bitcoin::Transaction bundle;
  bundle.output.push_back(platform::bitcoin::TxOut{1'000, platform::bitcoin::Script({0x6a, 0x01, 0x02})});
  rt.block_on(producer.propose_withdrawal_bundle(bundle));
  json proposed = sim.control("proposed_bundles");
  ASSERT_EQ(proposed.size(), 1u);
  EXPECT_EQ(proposed[0].at("transaction"), platform::bitcoin::to_consensus_hex(bundle));
  EXPECT_EQ(proposed[0].at("m6id"), bundle.txid().to_string());
  sim.control("bundle_event", {{"m6id", bundle.txid().to_string()}, {"status", "submitted"}});
  mine(sim);
  ConnectBlock with_event = item<ConnectBlock>(rt, stream);
  ASSERT_EQ(with_event.block_info.events.size(), 1u);
  const halvern_types::WithdrawalBundleEvent* event = with_event.block_info.events[0].withdrawal_bundle();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->m6id.to_string(), bundle.txid().to_string());
  EXPECT_EQ(event->status, halvern_types::WithdrawalBundleEventStatus::Submitted);
}

TEST_F(EnforcerClientProcess, FaultsBecomeTheClientsErrors) {
  const std::string tip_method = "GetChainTip";
  // A status instead of the answer; then an answer without a required field.
  sim.control("grpc_fault", {{"method", tip_method}, {"fail", {{"code", 14}, {"message", "resting"}}}, {"count", 1}});
  Error refused = failure_of(rt, validator.get_chain_tip());
  ASSERT_NE(refused.status(), nullptr);
  EXPECT_EQ(refused.status()->code, Status::Code::Unavailable);
  EXPECT_EQ(refused.status()->message, "resting");
  sim.control("grpc_fault",
              {{"method", tip_method}, {"edits", {{{"op", "remove"}, {"path", "block_header_info"}}}}, {"count", 1}});
  Error missing = failure_of(rt, validator.get_chain_tip());
  EXPECT_EQ(missing.kind(), Error::Kind::MissingField);
  EXPECT_EQ(missing.field_name(), "block_header_info");
  EXPECT_NO_THROW(rt.block_on(validator.get_chain_tip()));

  // Health: a service not serving, then no health service at all.
  sim.control("set_health", {{"service", "vesk.mainchain.v1.WalletService"}, {"status", 2}});
  EXPECT_EQ(rt.block_on(channel.check_health("vesk.mainchain.v1.WalletService")), 2);
  sim.control("set_health_missing", {{"missing", true}});
  Error no_health = failure_of(rt, channel.check_health("vesk.mainchain.v1.ValidatorService"));
  ASSERT_NE(no_health.status(), nullptr);
  EXPECT_EQ(no_health.status()->code, Status::Code::Unimplemented);

  // A stream the enforcer fails: its status is the last item.
  EventStream stream = rt.block_on(validator.subscribe_events());
  sim.control("end_streams", {{"code", 13}, {"message", "gone"}});
  std::optional<EventItem> last = rt.block_on(stream.next());
  ASSERT_TRUE(last && std::holds_alternative<Error>(*last));
  ASSERT_NE(std::get<Error>(*last).status(), nullptr);
  EXPECT_EQ(std::get<Error>(*last).status()->code, Status::Code::Internal);
  EXPECT_EQ(rt.block_on(stream.next()), std::nullopt);
}

}  // namespace
}  // namespace halvern::types::proto::mainchain
