/*
 * Drives the simulated enforcer through real gRPC clients, so that requests, statuses and streams
 * cross the wire as they would for a node. Tests change the chain through the simulator object and
 * read the result back through the stubs, or send wallet and block producer calls and then mine a
 * block to see their effect. Calls that change the chain must come before the mining that is to
 * include them. Fault and health switches are set on the simulator and observed from the client
 * side.
 */
#include "tests/support/grpc_server.hpp"

#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>

#include "grpc/health/v1/health.grpc.pb.h"
#include "platform/bitcoin/consensus.hpp"
#include "platform/bitcoin/hex.hpp"
#include "quorvel-core/entry.hpp"
#include "tests/support/bmm_scripts.hpp"
#include "tests/support/simulator.hpp"
#include "vesk/mainchain/v1/block_producer.grpc.pb.h"
#include "vesk/mainchain/v1/validator.grpc.pb.h"
#include "vesk/mainchain/v1/wallet.grpc.pb.h"

namespace quorvel_sim {
namespace {

namespace mc = vesk::mainchain::v1;
namespace health = grpc::health::v1;
using grpc::StatusCode;

class GrpcServerTest : public ::testing::Test {
 protected:
  GrpcServerTest()
      : channel_(grpc::CreateChannel("127.0.0.1:" + std::to_string(sim_.ports().grpc), grpc::InsecureChannelCredentials())),
        validator_(mc::ValidatorService::NewStub(channel_)),
        wallet_(mc::WalletService::NewStub(channel_)),
        producer_(mc::BlockProducerService::NewStub(channel_)),
        health_(health::Health::NewStub(channel_)) {}

  // Leaves max_ancestors unset, so one entry is expected. On a mismatch it records a failure and
  // returns an empty BlockInfo instead of reading an entry that isn't there.
  mc::BlockInfo info_of(const btc::BlockHash& hash, uint32_t sidechain = 88) {
    mc::GetBlockInfoRequest req;
    req.mutable_block_hash()->mutable_hex()->set_value(hash.to_string());
    req.mutable_sidechain_id()->set_value(sidechain);
    mc::GetBlockInfoResponse resp;
    grpc::ClientContext ctx;
    EXPECT_TRUE(validator_->GetBlockInfo(&ctx, req, &resp).ok());
    EXPECT_EQ(resp.infos_size(), 1);
    return resp.infos_size() == 1 ? resp.infos(0).block_info() : mc::BlockInfo();
  }

  // The deadline keeps a stalled call from hanging the test; the stall test passes a short one to
  // make the call end.
  grpc::Status tip(mc::GetChainTipResponse* out, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + deadline);
    return validator_->GetChainTip(&ctx, {}, out);
  }

  // Declared before the channel because members are initialized in this order and the channel
  // needs the port of a running simulator.
  Simulator sim_{Options{}};
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<mc::ValidatorService::Stub> validator_;
  std::unique_ptr<mc::WalletService::Stub> wallet_;
  std::unique_ptr<mc::BlockProducerService::Stub> producer_;
  std::unique_ptr<health::Health::Stub> health_;
};

TEST_F(GrpcServerTest, TipAndAncestryWalkBackThroughParents) {
  // The hashes come oldest first, so mined[2] is the tip, at height 3 above the starting block at
  // height 0.
  std::vector<btc::BlockHash> mined = sim_.mine(3);
  mc::GetChainTipResponse tip_answer;
  ASSERT_TRUE(tip(&tip_answer).ok());
  const mc::BlockHeaderInfo& t = tip_answer.block_header_info();
  EXPECT_EQ(t.block_hash().hex().value(), mined[2].to_string());
  EXPECT_EQ(t.height(), 3u);
  // This is the work of one block and not a total for the chain, as it is still 2 with three
  // blocks mined.
  EXPECT_EQ(t.work().hex().value(), "02" + std::string(62, '0'));  // regtest work, little-endian

  struct Case {
    std::optional<uint32_t> max_ancestors;
    int entries;
  };
  // The asked block comes on top of its ancestors, so 2 ancestors give 3 entries, and an unset
  // limit acts like 0. With 19999 the walk ends at the first block: heights 3, 2, 1 and 0 make 4
  // entries.
  for (Case c : {Case{std::nullopt, 1}, Case{0, 1}, Case{2, 3}, Case{19999, 4}}) {
    mc::GetBlockInfoRequest req;
    req.mutable_block_hash()->mutable_hex()->set_value(mined[2].to_string());
    req.mutable_sidechain_id()->set_value(88);
    if (c.max_ancestors) req.set_max_ancestors(*c.max_ancestors);
    mc::GetBlockInfoResponse resp;
    grpc::ClientContext ctx;
    ASSERT_TRUE(validator_->GetBlockInfo(&ctx, req, &resp).ok());
    ASSERT_EQ(resp.infos_size(), c.entries);
    // Entries run from the newest to the oldest, each naming the next one as its parent.
    for (int i = 0; i + 1 < resp.infos_size(); ++i)
      EXPECT_EQ(resp.infos(i).header_info().prev_block_hash().hex().value(),
                resp.infos(i + 1).header_info().block_hash().hex().value());
    // The tip is at height 3, so n entries end at 3 - (n - 1) = 4 - n; three entries end at height
    // 1.
    EXPECT_EQ(resp.infos(resp.infos_size() - 1).header_info().height(), 4u - c.entries);
  }
  // The first block's parent is all zero.
  mc::GetBlockInfoRequest req;
  req.mutable_block_hash()->mutable_hex()->set_value(sim_.block_at(0)->hash.to_string());
  req.mutable_sidechain_id()->set_value(88);
  mc::GetBlockInfoResponse resp;
  grpc::ClientContext ctx;
  ASSERT_TRUE(validator_->GetBlockInfo(&ctx, req, &resp).ok());
  EXPECT_EQ(resp.infos(0).header_info().prev_block_hash().hex().value(), std::string(64, '0'));

  // An unknown block has no entries; a request without the slot or with bad hex is refused.
  mc::GetBlockInfoRequest unknown = req;
  unknown.mutable_block_hash()->mutable_hex()->set_value(std::string(64, '7'));
  // A ClientContext serves a single call, hence one for each request.
  grpc::ClientContext c1, c2, c3;
  ASSERT_TRUE(validator_->GetBlockInfo(&c1, unknown, &resp).ok());
  EXPECT_EQ(resp.infos_size(), 0);
  mc::GetBlockInfoRequest no_slot = req;
  no_slot.clear_sidechain_id();
  EXPECT_EQ(validator_->GetBlockInfo(&c2, no_slot, &resp).error_code(), StatusCode::INVALID_ARGUMENT);
  mc::GetBlockInfoRequest bad_hex = req;
  bad_hex.mutable_block_hash()->mutable_hex()->set_value("zz");
  EXPECT_EQ(validator_->GetBlockInfo(&c3, bad_hex, &resp).error_code(), StatusCode::INVALID_ARGUMENT);
}

TEST_F(GrpcServerTest, WalletCallsLandInTheNextBlock) {
  // A game deposit and a plain deposit become events with increasing sequence numbers.
  std::string game_address = "qrvl:" + std::string(64, 'a');
  // Kept in the order of creation, which the sequence numbers are checked against below.
  std::vector<btc::Txid> deposits;
  for (const std::string& address : {game_address, std::string("1BoatSLRHtKNngkdXEeobR76b53LETtpyT")}) {
    mc::CreateDepositTransactionRequest req;
    req.mutable_sidechain_id()->set_value(88);
    req.mutable_address()->set_value(address);
    req.mutable_value_sats()->set_value(50'000);
    req.mutable_fee_sats()->set_value(1'000);
    mc::CreateDepositTransactionResponse resp;
    grpc::ClientContext ctx;
    ASSERT_TRUE(wallet_->CreateDepositTransaction(&ctx, req, &resp).ok());
    deposits.push_back(btc::Txid::parse(resp.txid().hex().value()));
  }

  // A BMM request on the current tip, and one naming another parent that no block takes.
  BlockRecord parent = sim_.tip();
  Bytes32 h_star{};
  h_star[0] = 0x42;
  btc::Txid request_txid;
  for (const btc::BlockHash& prev : {parent.hash, btc::BlockHash(Bytes32{9})}) {
    mc::CreateBmmCriticalDataTransactionRequest req;
    req.mutable_sidechain_id()->set_value(88);
    // The request with the wrong parent bids more, so its absence from the block shows that the
    // parent decides and not the price.
    req.mutable_value_sats()->set_value(prev == parent.hash ? 2'500 : 9'999);
    req.mutable_height()->set_value(0);
    req.mutable_critical_hash()->mutable_hex()->set_value(btc::hex_encode(h_star));
    req.mutable_prev_bytes()->mutable_hex()->set_value(prev.to_string());
    mc::CreateBmmCriticalDataTransactionResponse resp;
    grpc::ClientContext ctx;
    ASSERT_TRUE(wallet_->CreateBmmCriticalDataTransaction(&ctx, req, &resp).ok());
    // Only the request on the real tip is remembered; the other is checked through the transaction
    // count below.
    if (prev == parent.hash) request_txid = btc::Txid::parse(resp.txid().hex().value());
  }

  // A signed game entry posted as an OP_RETURN.
  auto key = quorvel_core::entry::KeyPair::from_secret(std::array<uint8_t, 32>{1});
  ASSERT_TRUE(key);
  quorvel_core::entry::Entry entry = quorvel_core::entry::Entry::buy(*key, {{}, 88}, 1, 3, 1000, 1, 10);
  mc::SendTransactionRequest send;
  send.mutable_fee_rate()->set_sats(1'000);
  send.mutable_op_return_message()->mutable_hex()->set_value(btc::hex_encode(entry.encode()));
  mc::SendTransactionResponse sent;
  grpc::ClientContext send_ctx;
  ASSERT_TRUE(wallet_->SendTransaction(&send_ctx, send, &sent).ok());
  btc::Txid entry_txid = btc::Txid::parse(sent.txid().hex().value());

  // Everything sent above is waiting until now; this one block has to take up the deposits, the
  // valid request and the entry.
  btc::BlockHash mined = sim_.mine(1)[0];
  std::optional<BlockRecord> block = sim_.block(mined);
  ASSERT_TRUE(block);
  mc::BlockInfo info = info_of(mined);
  EXPECT_EQ(info.bmm_commitment().hex().value(), btc::hex_encode(h_star));
  ASSERT_EQ(info.events_size(), 2);
  // Sequence numbers start at 0 in this fresh simulator, and each deposit sits in output 0 of its
  // transaction.
  for (int i = 0; i < 2; ++i) {
    const mc::Deposit& d = info.events(i).deposit();
    EXPECT_EQ(d.sequence_number().value(), uint64_t(i));
    EXPECT_EQ(d.outpoint().txid().hex().value(), deposits[i].to_string());
    EXPECT_EQ(d.outpoint().vout().value(), 0u);
    EXPECT_EQ(d.output().value_sats().value(), 50'000u);
  }
  // The address field holds the hex of the address text's bytes, not the text itself, so it is
  // decoded before comparing.
  const std::string& hex_address = info.events(0).deposit().output().address().hex().value();
  EXPECT_EQ(btc::hex_decode(hex_address), platform::codec::Bytes(game_address.begin(), game_address.end()));

  // The block holds the coinbase commitment, the request paying the bid, and the entry.
  const auto& coinbase = block->block.txdata[0];
  EXPECT_EQ(coinbase.output[1].script_pubkey, bmm_commitment_script(h_star));
  bool saw_request = false, saw_entry = false;
  // Starts after the coinbase. The order of the other transactions isn't assumed; they are
  // recognised by txid.
  for (size_t i = 1; i < block->block.txdata.size(); ++i) {
    const btc::Transaction& tx = block->block.txdata[i];
    if (tx.txid() == request_txid) {
      saw_request = true;
      EXPECT_EQ(tx.output[0].script_pubkey, bmm_request_script(h_star, parent.hash));
      // Fees share their index with txdata. The bid is paid as the transaction's fee, so 2'500
      // sats show up here.
      EXPECT_EQ(block->fees[i], 2'500u);
    }
    if (tx.txid() == entry_txid) {
      saw_entry = true;
      auto decoded = quorvel_core::entry::Entry::from_script(tx.output[0].script_pubkey.bytes());
      ASSERT_TRUE(decoded);
      EXPECT_EQ(*decoded, entry);
      // The amount given as the fee rate in sats is charged as the whole fee, whatever the size of
      // the transaction.
      EXPECT_EQ(block->fees[i], 1'000u);
    }
  }
  EXPECT_TRUE(saw_request);
  EXPECT_TRUE(saw_entry);
  // Coinbase, two deposits, one request and one entry make five.
  EXPECT_EQ(block->block.txdata.size(), 5u);  // the stale request is not mined
  // Another slot sees neither commitment nor events.
  mc::BlockInfo other = info_of(mined, 7);
  EXPECT_FALSE(other.has_bmm_commitment());
  EXPECT_EQ(other.events_size(), 0);
}

TEST_F(GrpcServerTest, WalletRefusesIncompleteRequests) {
  mc::CreateDepositTransactionRequest full;
  full.mutable_sidechain_id()->set_value(88);
  full.mutable_address()->set_value("x");
  full.mutable_value_sats()->set_value(1);
  full.mutable_fee_sats()->set_value(1);
  // Each round starts from the complete request and clears one field by name, so a refusal can
  // only come from that field. The name is printed when a case fails.
  for (const char* field : {"sidechain_id", "address", "value_sats", "fee_sats"}) {
    mc::CreateDepositTransactionRequest req = full;
    req.GetReflection()->ClearField(&req, req.GetDescriptor()->FindFieldByName(field));
    mc::CreateDepositTransactionResponse resp;
    grpc::ClientContext ctx;
    EXPECT_EQ(wallet_->CreateDepositTransaction(&ctx, req, &resp).error_code(), StatusCode::INVALID_ARGUMENT) << field;
  }
  mc::SendTransactionRequest empty;
  mc::SendTransactionResponse resp;
  grpc::ClientContext ctx;
  EXPECT_EQ(wallet_->SendTransaction(&ctx, empty, &resp).error_code(), StatusCode::INVALID_ARGUMENT);
  mc::CreateNewAddressResponse address;
  grpc::ClientContext ctx2;
  ASSERT_TRUE(wallet_->CreateNewAddress(&ctx2, {}, &address).ok());
  EXPECT_TRUE(btc::Address::parse(address.address()).is_valid_for_network(btc::Network::Regtest));
}

TEST_F(GrpcServerTest, EventStreamFollowsTheChainAndEndsOnRequest) {
  grpc::ClientContext ctx;
  mc::SubscribeEventsRequest req;
  req.mutable_sidechain_id()->set_value(88);
  auto reader = validator_->SubscribeEvents(&ctx, req);
  // Blocks until the server has sent its headers. Mining before that could run ahead of the
  // subscription, and the first connects might be missed.
  reader->WaitForInitialMetadata();  // accepted before any event

  std::vector<btc::BlockHash> first = sim_.mine(2);
  // The second item of the next reorganisation is edited: its disconnect loses its hash.
  GrpcFault edit;
  edit.edits.push_back(Edit{Edit::Op::Remove, "event.disconnect_block.block_hash", ""});
  // One item only: the edit is spent on the disconnect of first[1], and the disconnect of first[0]
  // keeps its hash.
  edit.count = 1;
  sim_.set_grpc_fault("SubscribeEvents", edit);
  // Goes back to height 0 and mines three new blocks, so the two old ones are disconnected first,
  // newest before oldest.
  std::vector<btc::BlockHash> second = sim_.reorg(0, 3);
  // Without a status the streams end with OK. Items already on their way are still delivered, and
  // the loop below needs this end to stop.
  sim_.end_streams(std::nullopt);

  // Each item becomes a short text: "+" and the hash for a connect, "-" and the hash for a
  // disconnect, "-?" for a disconnect without a hash. Order and content are then compared in one
  // step.
  std::vector<std::string> seen;
  mc::SubscribeEventsResponse item;
  while (reader->Read(&item)) {
    if (item.event().has_connect_block()) {
      seen.push_back("+" + item.event().connect_block().header_info().block_hash().hex().value());
    } else if (item.event().disconnect_block().has_block_hash()) {
      seen.push_back("-" + item.event().disconnect_block().block_hash().hex().value());
    } else {
      seen.push_back("-?");
    }
  }
  EXPECT_TRUE(reader->Finish().ok());
  std::vector<std::string> expected = {"+" + first[0].to_string(), "+" + first[1].to_string(), "-?",
                                       "-" + first[0].to_string()};
  for (const auto& h : second) expected.push_back("+" + h.to_string());
  EXPECT_EQ(seen, expected);

  // A failed stream ends with the status given; a refused one never starts.
  grpc::ClientContext ctx2;
  auto failing = validator_->SubscribeEvents(&ctx2, req);
  // The stream must be open before it is ended, or there might be nothing for end_streams to act
  // on.
  failing->WaitForInitialMetadata();
  sim_.end_streams(FailStatus{14, "enforcer went away"});
  // Reads until the stream has ended, so that Finish can return the final status.
  while (failing->Read(&item)) {
  }
  grpc::Status status = failing->Finish();
  EXPECT_EQ(status.error_code(), StatusCode::UNAVAILABLE);
  EXPECT_EQ(status.error_message(), "enforcer went away");

  // The fields are the status, the stall flag, the edits and the count. The single use is spent on
  // this subscription, which ends before any item.
  sim_.set_grpc_fault("SubscribeEvents", GrpcFault{FailStatus{13, "no"}, false, {}, 1});
  grpc::ClientContext ctx3;
  auto refused = validator_->SubscribeEvents(&ctx3, req);
  EXPECT_FALSE(refused->Read(&item));
  EXPECT_EQ(refused->Finish().error_code(), StatusCode::INTERNAL);
}

TEST_F(GrpcServerTest, HealthReportsWhatIsSet) {
  // Returns the status of the call; the health value lands in out and only means something when
  // the call is OK.
  auto check = [&](const std::string& service, health::HealthCheckResponse* out) {
    health::HealthCheckRequest req;
    req.set_service(service);
    grpc::ClientContext ctx;
    return health_->Check(&ctx, req, out);
  };
  health::HealthCheckResponse out;
  for (const char* service : {"vesk.mainchain.v1.ValidatorService", "vesk.mainchain.v1.WalletService",
                              "vesk.mainchain.v1.BlockProducerService", "vesk.mainchain.v1.MiningService"}) {
    ASSERT_TRUE(check(service, &out).ok()) << service;
    EXPECT_EQ(out.status(), health::HealthCheckResponse::SERVING);
  }
  // 2 is the number of NOT_SERVING in the health protocol.
  sim_.set_health("vesk.mainchain.v1.WalletService", 2);
  ASSERT_TRUE(check("vesk.mainchain.v1.WalletService", &out).ok());
  EXPECT_EQ(out.status(), health::HealthCheckResponse::NOT_SERVING);
  // No value makes the service unknown to the health check, which is a failed call and not a
  // status in the answer.
  sim_.set_health("vesk.mainchain.v1.MiningService", std::nullopt);
  EXPECT_EQ(check("vesk.mainchain.v1.MiningService", &out).error_code(), StatusCode::NOT_FOUND);
  // Now the health service itself acts as if it weren't there, so even a service that was reported
  // as serving gets UNIMPLEMENTED.
  sim_.set_health_missing(true);
  EXPECT_EQ(check("vesk.mainchain.v1.ValidatorService", &out).error_code(), StatusCode::UNIMPLEMENTED);
}

TEST_F(GrpcServerTest, FaultSwitchesFailStallAndEditAnswers) {
  mc::GetChainTipResponse answer;
  sim_.set_grpc_fault("GetChainTip", GrpcFault{FailStatus{14, "down"}, false, {}, 1});
  grpc::Status failed = tip(&answer);
  EXPECT_EQ(failed.error_code(), StatusCode::UNAVAILABLE);
  EXPECT_EQ(failed.error_message(), "down");
  ASSERT_TRUE(tip(&answer).ok());  // used up after one call

  // A stall with count 0 holds calls until cleared, so the client's own deadline of 200 ms is what
  // ends this one.
  sim_.set_grpc_fault("GetChainTip", GrpcFault{std::nullopt, true, {}, 0});
  EXPECT_EQ(tip(&answer, std::chrono::milliseconds(200)).error_code(), StatusCode::DEADLINE_EXCEEDED);
  // Must come before the next call, which would otherwise be held as well.
  sim_.clear_grpc_faults();
  ASSERT_TRUE(tip(&answer).ok());

  // The path names a whole message, so the call succeeds but the answer has no header info at all.
  sim_.set_grpc_fault("GetChainTip", GrpcFault{std::nullopt, false, {Edit{Edit::Op::Remove, "block_header_info", ""}}, 0});
  ASSERT_TRUE(tip(&answer).ok());
  EXPECT_FALSE(answer.has_block_header_info());
  ASSERT_TRUE(tip(&answer).ok());
  EXPECT_FALSE(answer.has_block_header_info());  // until cleared

  // The number set on the simulator must come back unchanged, so it is compared as an integer and
  // not by enum name.
  for (int32_t raw : {0, 1, 5, 7}) {
    sim_.set_network(raw);
    mc::GetChainInfoResponse info;
    grpc::ClientContext ctx;
    ASSERT_TRUE(validator_->GetChainInfo(&ctx, {}, &info).ok());
    EXPECT_EQ(static_cast<int32_t>(info.network()), raw);
  }
  // A fault is checked against the method and its answer type when it is set, so a mistyped path
  // or method throws here instead of going unnoticed in a later call.
  EXPECT_THROW(sim_.set_grpc_fault("GetChainTip", GrpcFault{std::nullopt, false, {Edit{Edit::Op::Set, "nope", "1"}}, 0}),
               std::invalid_argument);
  EXPECT_THROW(sim_.set_grpc_fault("NoSuchMethod", GrpcFault{}), std::invalid_argument);
}

TEST_F(GrpcServerTest, ProposedBundlesAndTheirEvents) {
  btc::Transaction bundle;
  bundle.input.push_back(btc::TxIn{btc::OutPoint{btc::Txid(Bytes32{5}), 1}, {}, 0xffffffff, {}});
  bundle.output.push_back(btc::TxOut{900, btc::Script(platform::codec::Bytes{0x51})});
  mc::ProposeWithdrawalBundleRequest req;
  req.mutable_sidechain_id()->set_value(88);
  platform::codec::Bytes raw = btc::serialize(bundle);
  // The field carries raw bytes. Building the string from a range keeps the zero bytes that a
  // serialized transaction contains.
  req.mutable_transaction()->set_value(std::string(raw.begin(), raw.end()));
  mc::ProposeWithdrawalBundleResponse resp;
  grpc::ClientContext ctx;
  ASSERT_TRUE(producer_->ProposeWithdrawalBundle(&ctx, req, &resp).ok());
  ASSERT_EQ(sim_.proposed_bundles().size(), 1u);
  EXPECT_EQ(sim_.proposed_bundles()[0], bundle);

  // Two bytes can't even hold the four-byte version of a transaction, so decoding must fail. The
  // slot stays set from above, which leaves the bytes as the reason for the refusal.
  req.mutable_transaction()->set_value("\x01\x02");
  grpc::ClientContext bad;
  EXPECT_EQ(producer_->ProposeWithdrawalBundle(&bad, req, &resp).error_code(), StatusCode::INVALID_ARGUMENT);

  // An event is queued for the next block mined, so each one is added just before its own mine
  // call: Submitted lands in b1, Succeeded in b2.
  sim_.add_bundle_event(bundle.txid(), BundleStatus::Submitted);
  btc::BlockHash b1 = sim_.mine(1)[0];
  sim_.add_bundle_event(bundle.txid(), BundleStatus::Succeeded);
  btc::BlockHash b2 = sim_.mine(1)[0];

  mc::BlockInfo i1 = info_of(b1), i2 = info_of(b2);
  ASSERT_EQ(i1.events_size(), 1);
  EXPECT_TRUE(i1.events(0).withdrawal_bundle().event().has_submitted());
  // The m6id travels in stored byte order, the reverse of the txid's text.
  EXPECT_EQ(i1.events(0).withdrawal_bundle().m6id().hex().value(), btc::hex_encode(bundle.txid().bytes()));
  ASSERT_EQ(i2.events_size(), 1);
  const auto& succeeded = i2.events(0).withdrawal_bundle().event().succeeded();
  // Only the txid was given with the event, yet the success reports the full transaction, the same
  // one that was proposed above.
  EXPECT_EQ(succeeded.transaction().hex().value(), btc::to_consensus_hex(bundle));
  EXPECT_EQ(sim_.block(b2)->block.txdata.back(), bundle);  // the bundle is mined with it
}

}  // namespace
}  // namespace quorvel_sim
