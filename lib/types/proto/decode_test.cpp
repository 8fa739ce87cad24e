#include "lib/types/proto/decode.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "lib/types/proto/error.hpp"
#include "lib/types/proto/generated.hpp"
#include "vesk/mainchain/v1/mining.pb.h"
#include "vesk/mainchain/v1/records.pb.h"
#include "vesk/mainchain/v1/validator.pb.h"
#include "vesk/mainchain/v1/wallet.pb.h"

namespace halvern::types::proto {
namespace {

namespace mc = mainchain::generated;
namespace pb = google::protobuf;

std::vector<std::uint8_t> bytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  std::istringstream in(hex);
  std::string pair;
  while (in >> pair) out.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
  return out;
}

std::string repeat(const std::string& hex, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += hex + " ";
  return out;
}

struct FailureCase {
  const pb::Descriptor* type;
  std::string wire;
  std::string failure;  // after the common prefix
};

TEST(DecodeMessage, FailureTexts) {
  const auto* tip = mc::GetChainTipResponse::descriptor();
  const std::vector<FailureCase> cases = {
      {tip, "0A 03 1A 01 00",
       "BlockHeaderInfo.height: GetChainTipResponse.block_header_info: "
       "invalid wire type: LengthDelimited (expected Varint)"},
      {mc::GetChainInfoResponse::descriptor(), "08", "GetChainInfoResponse.network: invalid varint"},
      {tip, "FF FF FF FF FF FF FF FF FF FF 01", "invalid varint"},
      {tip, "FF FF FF FF FF FF FF FF FF 02", "invalid varint"},
      {tip, "0E", "invalid wire type value: 6"},
      {tip, "80 80 80 80 10", "invalid key value: 4294967296"},
      {tip, "02 00", "invalid tag value: 0"},
      {tip, "0A 05 00", "GetChainTipResponse.block_header_info: buffer underflow"},
      {tip, "0A 02 28 FF 01", "GetChainTipResponse.block_header_info: delimited length exceeded"},
      {tip, "4C", "unexpected end group tag"},
      {tip, "4B 54", "unexpected end group tag"},
      {tip, "4A 03 00", "buffer underflow"},
      {mc::CreateNewAddressResponse::descriptor(), "0A 01 FF",
       "CreateNewAddressResponse.address: invalid string value: data is not UTF-8 encoded"},
      // A wrapper stands for its scalar: no frame of its own.
      {mc::CreateDepositTransactionResponse::descriptor(), "0A 05 0A 03 0A 01 FF",
       "ReverseHex.hex: CreateDepositTransactionResponse.txid: "
       "invalid string value: data is not UTF-8 encoded"},
      {mc::OutPoint::descriptor(), "12 02 08 80",
       "OutPoint.vout: invalid varint"},
      // A oneof is named by the oneof, not by its member.
      {mc::BlockInfo::descriptor(), "12 02 08 01",
       "Event.event: BlockInfo.events: invalid wire type: Varint (expected LengthDelimited)"},
      {mc::SendTransactionRequest::descriptor(), "0A 03 0A 01 FF",
       "SendTransactionRequest.destinations: invalid string value: data is not UTF-8 encoded"},
      {tip, repeat("4B", 101), "recursion limit reached"},
  };
  for (const auto& c : cases) {
    auto wire = bytes(c.wire);
    EXPECT_EQ(decode_failure(wire, *c.type), "failed to decode Protobuf message: " + c.failure)
        << c.wire;
  }
}

TEST(DecodeMessage, FailureBecomesInternalStatusAndClearsTheMessage) {
  mc::GetChainTipResponse tip;
  tip.mutable_block_header_info()->set_height(1);
  try {
    decode_message(bytes("0A 05 00"), tip);
    FAIL() << "decoded";
  } catch (const Error& e) {
    ASSERT_EQ(e.kind(), Error::Kind::Grpc);
    EXPECT_EQ(e.status()->code, Status::Code::Internal);
    EXPECT_STREQ(e.what(),
                 "code: 'Internal error', message: \"failed to decode Protobuf message: "
                 "GetChainTipResponse.block_header_info: buffer underflow\"");
  }
  EXPECT_FALSE(tip.has_block_header_info());
}

TEST(DecodeMessage, AcceptedInputs) {

  mc::GetChainTipResponse tip;
  decode_message({}, tip);
  EXPECT_FALSE(tip.has_block_header_info());

  // Unknown fields of every wire type, a group among them, are skipped and dropped.
  decode_message(bytes("0A 10 48 01 4A 01 00 4D 00 00 00 00 4B 08 01 4C 18 07"), tip);
  EXPECT_EQ(tip.block_header_info().height(), 7u);
  EXPECT_EQ(tip.ByteSizeLong(), 4u);

  // Groups nested up to the limit are skipped.
  decode_message(bytes(repeat("4B", 100) + repeat("4C", 100)), tip);

  // A second header info merges into the first: height replaced, block hash kept; a uint32
  // keeps the low 32 bits of its varint.
  decode_message(bytes("0A 06 0A 02 0A 00 18 01 0A 06 18 85 80 80 80 10"), tip);
  EXPECT_TRUE(tip.block_header_info().has_block_hash());
  EXPECT_EQ(tip.block_header_info().height(), 5u);

  // A oneof member replaces another; the same member merges.
  mc::BlockInfo::Event event;
  decode_message(bytes("0A 02 0A 00 12 00"), event);
  EXPECT_TRUE(event.has_withdrawal_bundle());
  decode_message(bytes("0A 02 0A 00 0A 04 1A 02 0A 00"), event);
  ASSERT_TRUE(event.has_deposit());
  EXPECT_TRUE(event.deposit().has_sequence_number());
  EXPECT_TRUE(event.deposit().has_output());

  // An enumeration keeps a number outside its values.
  mc::GetChainInfoResponse chain;
  decode_message(bytes("08 07"), chain);
  EXPECT_EQ(static_cast<int>(chain.network()), 7);

  // Repeated numbers arrive packed or one by one.
  mc::GetCoinbasePSBTRequest::AckBundles::Upvotes upvotes;
  decode_message(bytes("0A 02 01 02 08 03"), upvotes);
  EXPECT_EQ(upvotes.upvotes_size(), 3);
}

}  // namespace
}  // namespace halvern::types::proto
