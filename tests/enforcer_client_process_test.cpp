// The node's enforcer clients against the simulated L1 started as a separate process: every
// service the node calls, from a mined L1 block to the node's records, and the simulator's fault
// switches as the clients see them. The chain is driven over the control JSON-RPC.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/types/proto/mainchain/client.hpp"
#include "lib/types/proto/mainchain/test_support.hpp"
#include "platform/async/runtime.hpp"
#include "platform/bitcoin/consensus.hpp"
#include "tests/support/sim_process.hpp"

namespace halvern::types::proto::mainchain {
namespace {

using nlohmann::json;
using quorvel_sim::testing::SimProcess;
using testing::next_event;

std::vector<MainBlockHash> hashes(const json& list) {
  std::vector<MainBlockHash> out;
  for (const json& h : list) out.push_back(MainBlockHash::parse(h.get<std::string>()));
  return out;
}

std::vector<MainBlockHash> mine(const SimProcess& sim, unsigned blocks = 1) {
  return hashes(sim.control("mine", {{"blocks", blocks}}));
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

class EnforcerClientProcess : public ::testing::Test {
 protected:
  SimProcess sim;
  platform::async::Runtime rt{2, 1};
  Channel channel = Channel::open(sim.url("grpc"));
  ValidatorClient validator{channel};
  WalletClient wallet{channel};
  BlockProducerClient producer{channel};
};

TEST_F(EnforcerClientProcess, FollowsBlocksDepositsAndReorganisations) {
  testing::follows_blocks_deposits_and_reorganisations(
      rt, channel,
      {.mine = [&](unsigned blocks) { return mine(sim, blocks); },
       .reorg = [&](unsigned height, unsigned blocks) {
         return hashes(sim.control("reorg", {{"height", height}, {"blocks", blocks}}));
       }});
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
  ConnectBlock connect = next_event<ConnectBlock>(rt, stream);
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
  ConnectBlock with_event = next_event<ConnectBlock>(rt, stream);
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
