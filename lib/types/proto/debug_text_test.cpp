/*
 * Checks the diagnostic text of generated protobuf messages by filling in a message, rendering it
 * and comparing the result with a literal string. The expected strings pin down field order,
 * quoting, spacing and indentation, so a change to the layout or to a field of these messages
 * shows up here as a mismatch. Rendering goes through reflection into a tree of nodes and then
 * through one of two layouts, and the tests cover the naming rules, the compact layout and the
 * multi-line layout in turn. Several messages are rendered, altered and rendered again, so the
 * order of setters and expectations matters.
 */
#include "lib/types/proto/debug_text.hpp"

#include <gtest/gtest.h>

#include "lib/types/proto/generated.hpp"
#include "vesk/common/v1/common.pb.h"
#include "vesk/mainchain/v1/block_producer.pb.h"
#include "vesk/mainchain/v1/mining.pb.h"
#include "vesk/mainchain/v1/records.pb.h"
#include "vesk/mainchain/v1/validator.pb.h"
#include "vesk/mainchain/v1/wallet.pb.h"

namespace halvern::types::proto {
namespace {

namespace mc = mainchain::generated;

TEST(DebugText, Names) {
  // In PSBTRequest the S, B and T follow a capital and have no small letter after them, so they
  // are lowered; the R is followed by e and stays.
  EXPECT_EQ(record_name(*mc::GetCoinbasePSBTRequest::descriptor()), "GetCoinbasePsbtRequest");
  // The S follows the capital H but precedes a small t, so it counts as the start of a word and
  // the name is unchanged.
  EXPECT_EQ(record_name(*mc::GetBmmHStarCommitmentRequest::descriptor()),
            "GetBmmHStarCommitmentRequest");
  EXPECT_EQ(record_name(*mc::GetBlockInfoResponse::Info::descriptor()), "Info");
  EXPECT_EQ(type_url(common::generated::Hex()), "/vesk.common.v1.Hex");
  // Only the record name is respelled; the full name, from which type_url is built, keeps its run
  // of capitals.
  EXPECT_EQ(mc::GetCoinbasePSBTRequest::descriptor()->full_name(),
            "vesk.mainchain.v1.GetCoinbasePSBTRequest");
}

TEST(DebugText, CompactForm) {
  mc::GetBlockInfoRequest request;
  request.mutable_block_hash()->mutable_hex()->set_value("ab");
  request.mutable_sidechain_id()->set_value(88);
  EXPECT_EQ(debug_text(request),
            "GetBlockInfoRequest { block_hash: Some(ReverseHex { hex: Some(\"ab\") }), "
            "sidechain_id: Some(88), max_ancestors: None }");
  // The field is a plain scalar with presence, not a wrapper, yet it prints the same way: None
  // until set, then Some(19999).
  request.set_max_ancestors(19999);
  EXPECT_EQ(debug_text(request),
            "GetBlockInfoRequest { block_hash: Some(ReverseHex { hex: Some(\"ab\") }), "
            "sidechain_id: Some(88), max_ancestors: Some(19999) }");

  mc::GetChainInfoResponse chain;
  chain.set_network(mc::NETWORK_MAINNET);
  EXPECT_EQ(debug_text(chain), "GetChainInfoResponse { network: Mainnet, bip300_constants: None }");
  // With no value named for 9, the descriptor lookup returns null and the bare number is printed.
  chain.set_network(static_cast<mc::Network>(9));
  EXPECT_EQ(debug_text(chain), "GetChainInfoResponse { network: 9, bip300_constants: None }");

  // A record without fields prints its name alone, with no braces.
  EXPECT_EQ(debug_text(mc::StopRequest()), "StopRequest");
  EXPECT_EQ(debug_text(mc::GetCoinbasePSBTRequest()),
            "GetCoinbasePsbtRequest { propose_sidechains: [], ack_sidechains: [], "
            "propose_bundles: [], ack_bundles: None }");

  mc::BlockInfo::Event event;
  // The outer Deposit comes from the oneof field's name, the inner one from the message's record
  // name.
  event.mutable_deposit()->mutable_sequence_number()->set_value(3);
  EXPECT_EQ(debug_text(event),
            "Event { event: Some(Deposit(Deposit { sequence_number: Some(3), outpoint: None, "
            "output: None })) }");
  EXPECT_EQ(debug_text(mc::BlockInfo::Event()), "Event { event: None }");

  // A single map entry keeps the expected text independent of iteration order, which protobuf
  // leaves unspecified.
  mc::SendTransactionRequest send;
  (*send.mutable_destinations())["a\"b"] = 1;
  send.mutable_fee_rate()->set_sat_per_vbyte(10);
  send.add_required_utxos()->set_vout(2);
  EXPECT_EQ(debug_text(send),
            "SendTransactionRequest { destinations: {\"a\\\"b\": 1}, "
            "fee_rate: Some(FeeRate { fee: Some(SatPerVbyte(10)) }), op_return_message: None, "
            "required_utxos: [RequiredUtxo { txid: None, vout: 2 }], drain_wallet_to: None }");

  mc::ProposeWithdrawalBundleRequest proposal;
  // Bytes are read as unsigned char, so 0xff prints as 255 and not as a negative number.
  proposal.mutable_transaction()->set_value(std::string("\x01\xff", 2));
  EXPECT_EQ(debug_text(proposal),
            "ProposeWithdrawalBundleRequest { sidechain_id: None, transaction: Some([1, 255]) }");

  mc::GetInfoResponse::SyncSource source;
  source.set_kind(mc::SYNC_SOURCE_KIND_ESPLORA);
  // Setting the field gives it presence whatever it holds, hence Some and not None.
  source.set_last_error("");
  // Timestamp is not declared in wrappers.proto, so it prints as a record, including its zero
  // nanos.
  source.mutable_last_synced_at()->set_seconds(5);
  EXPECT_EQ(debug_text(source),
            "SyncSource { kind: Esplora, endpoint: None, state: Unspecified, last_error: Some(\"\"), "
            "last_synced_at: Some(Timestamp { seconds: 5, nanos: 0 }) }");

  mc::GetBlockProducerStateResponse state;
  state.set_ack_policy(mc::PROPOSAL_ACK_POLICY_NEW_SLOTS);
  EXPECT_NE(debug_text(state).find("ack_policy: NewSlots"), std::string::npos);
}

TEST(DebugText, MultiLineForm) {
  mc::SubscribeEventsResponse response;
  // Mutable access alone selects the oneof case. Each Some, alternative and record adds a level,
  // so block_hash, inside five nested containers below the root, is indented by 4 * (5 + 1) = 24
  // spaces.
  response.mutable_event()->mutable_disconnect_block();
  mc::GetBlockInfoResponse infos;
  // The added element is left at its defaults and still prints its fields, unlike the empty list
  // of a fresh response.
  infos.add_infos();
  EXPECT_EQ(debug_text(response, TextStyle::MultiLine),
            "SubscribeEventsResponse {\n"
            "    event: Some(\n"
            "        Event {\n"
            "            event: Some(\n"
            "                DisconnectBlock(\n"
            "                    DisconnectBlock {\n"
            "                        block_hash: None,\n"
            "                    },\n"
            "                ),\n"
            "            ),\n"
            "        },\n"
            "    ),\n"
            "}");
  EXPECT_EQ(debug_text(mc::GetBlockInfoResponse(), TextStyle::MultiLine),
            "GetBlockInfoResponse {\n    infos: [],\n}");
  EXPECT_EQ(debug_text(infos, TextStyle::MultiLine),
            "GetBlockInfoResponse {\n"
            "    infos: [\n"
            "        Info {\n"
            "            header_info: None,\n"
            "            block_info: None,\n"
            "        },\n"
            "    ],\n"
            "}");

  // Map entries and list elements as their own lines; empty containers stay on the line.
  mc::SendTransactionRequest send;
  (*send.mutable_destinations())["addr"] = 1;
  send.add_required_utxos()->set_vout(2);
  EXPECT_EQ(debug_text(send, TextStyle::MultiLine),
            "SendTransactionRequest {\n"
            "    destinations: {\n"
            "        \"addr\": 1,\n"
            "    },\n"
            "    fee_rate: None,\n"
            "    op_return_message: None,\n"
            "    required_utxos: [\n"
            "        RequiredUtxo {\n"
            "            txid: None,\n"
            "            vout: 2,\n"
            "        },\n"
            "    ],\n"
            "    drain_wallet_to: None,\n"
            "}");
  EXPECT_EQ(debug_text(mc::SendTransactionRequest(), TextStyle::MultiLine),
            "SendTransactionRequest {\n"
            "    destinations: {},\n"
            "    fee_rate: None,\n"
            "    op_return_message: None,\n"
            "    required_utxos: [],\n"
            "    drain_wallet_to: None,\n"
            "}");
}

}  // namespace
}  // namespace halvern::types::proto
