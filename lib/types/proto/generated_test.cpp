/*
 * Pins the wire format and the extent of the generated protobuf messages. Each encoding case
 * builds a request, serializes it and compares the bytes, written as spaced hex, with a literal,
 * so a changed field number, type or presence rule shows up as a differing byte. A second test
 * walks the descriptors of the schema files and compares the totals of messages and enumerations
 * with fixed numbers.
 */
#include "lib/types/proto/generated.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.pb.h>

#include "vesk/common/v1/common.pb.h"
#include "vesk/mainchain/v1/block_producer.pb.h"
#include "vesk/mainchain/v1/mining.pb.h"
#include "vesk/mainchain/v1/records.pb.h"
#include "vesk/mainchain/v1/validator.pb.h"
#include "vesk/mainchain/v1/wallet.pb.h"

namespace halvern::types::proto {
namespace {

namespace mc = mainchain::generated;
namespace pb = google::protobuf;

// Serializes the message and writes its bytes as upper-case pairs with a space between them; a
// message with nothing set gives an empty string.
std::string hex_of(const pb::Message& message) {
  std::string bytes;
  EXPECT_TRUE(message.SerializeToString(&bytes));
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a byte such as E8 held in a signed char would be negative and index
  // outside kDigits.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

const std::string kHash(64, 'a');
// The encoding of kHash inside three nested messages, each as field 1 (tag 0A). The text is 64
// bytes (40), its tag and length make 66 (42), and the next layer makes 68 (44). Each 'a' is byte
// 61.
const std::string kHashField = "0A 44 0A 42 0A 40" + [] {
  std::string digits;
  for (int i = 0; i < 64; ++i) digits += " 61";
  return digits;
}();

// The encoder is a function, so a message is built only when its case runs; the name labels a
// failure.
struct EncodingCase {
  const char* name;
  std::function<std::string()> encode;
  std::string expected;
};

TEST(GeneratedMessages, RequestsEncodeByteExact) {
  const std::vector<EncodingCase> cases = {
      {"subscribe with sidechain 88",
       [] {
         mc::SubscribeEventsRequest r;
         // 88 is 58 in hex, giving 08 58 inside the wrapper, and the wrapper itself is field 1
         // with length 2.
         r.mutable_sidechain_id()->set_value(88);
         return hex_of(r);
       },
       "0A 02 08 58"},
      {"subscribe with sidechain 0 keeps the empty wrapper",
       [] {
         mc::SubscribeEventsRequest r;
         // A zero inside the wrapper is a default and is not written, but the wrapper's presence
         // is, so 0 stays distinct from no sidechain at all.
         r.mutable_sidechain_id()->set_value(0);
         return hex_of(r);
       },
       "0A 00"},
      {"subscribe without sidechain", [] { return hex_of(mc::SubscribeEventsRequest()); }, ""},
      {"empty requests", [] { return hex_of(mc::GetChainTipRequest()) + hex_of(mc::GetChainInfoRequest()) + hex_of(mc::CreateNewAddressRequest()); }, ""},
      {"block info without max_ancestors",
       [] {
         mc::GetBlockInfoRequest r;
         r.mutable_block_hash()->mutable_hex()->set_value(kHash);
         return hex_of(r);
       },
       kHashField},
      {"block info with sidechain and max_ancestors 300",
       [] {
         mc::GetBlockInfoRequest r;
         r.mutable_block_hash()->mutable_hex()->set_value(kHash);
         r.mutable_sidechain_id()->set_value(88);
         // 300 takes two varint bytes, low seven bits first: 300 = 2 * 128 + 44, so 44 with the
         // continuation bit is AC, then 02. Tag 18 is field 3 as a varint.
         r.set_max_ancestors(300);
         return hex_of(r);
       },
       kHashField + " 12 02 08 58 18 AC 02"},
      {"max_ancestors 0 is still written",
       [] {
         mc::GetBlockInfoRequest r;
         // This field tracks presence itself, so an explicit 0 is written where a plain default
         // would be dropped.
         r.set_max_ancestors(0);
         return hex_of(r);
       },
       "18 00"},
      {"deposit request",
       [] {
         mc::CreateDepositTransactionRequest r;
         r.mutable_sidechain_id()->set_value(88);
         r.mutable_address()->set_value("ab");
         // 1000 = 7 * 128 + 104, which encodes as E8 07; with its tag 08 the wrapper is 3 bytes
         // long.
         r.mutable_value_sats()->set_value(1000);
         r.mutable_fee_sats()->set_value(0);
         return hex_of(r);
       },
       "0A 02 08 58 12 04 0A 02 61 62 1A 03 08 E8 07 22 00"},
      {"BMM request",
       [] {
         mc::CreateBmmCriticalDataTransactionRequest r;
         r.mutable_sidechain_id()->set_value(88);
         r.mutable_value_sats()->set_value(1);
         r.mutable_height()->set_value(0);
         // The hex wrapper carries text, so "00" goes out as the two characters 30 30 and not as
         // one zero byte.
         r.mutable_critical_hash()->mutable_hex()->set_value("00");
         r.mutable_prev_bytes()->mutable_hex()->set_value("ff");
         return hex_of(r);
       },
       "0A 02 08 58 12 02 08 01 1A 00 22 06 0A 04 0A 02 30 30 2A 06 0A 04 0A 02 66 66"},
      {"send with an unset fee rate writes it empty",
       [] {
         mc::SendTransactionRequest r;
         // Merely asking for the mutable submessage creates it, which is enough to write tag 12
         // with length 0.
         r.mutable_fee_rate();
         return hex_of(r);
       },
       "12 00"},
      {"send with a fee of 1000 sats and a payload",
       [] {
         mc::SendTransactionRequest r;
         r.mutable_fee_rate()->set_sats(1000);
         r.mutable_op_return_message()->mutable_hex()->set_value("0a");
         return hex_of(r);
       },
       "12 03 10 E8 07 1A 06 0A 04 0A 02 30 61"},
      {"send with a fee rate per vbyte, a utxo and a drain address",
       [] {
         mc::SendTransactionRequest r;
         // Bytes come out by field number, not in the order of these calls: the destinations map,
         // filled later, is written first as 0A. It has a single entry because protobuf does not
         // promise an order among map entries.
         r.mutable_fee_rate()->set_sat_per_vbyte(10);
         auto* utxo = r.add_required_utxos();
         utxo->mutable_txid();
         utxo->set_vout(1);
         (*r.mutable_destinations())["x"] = 5;
         // Setting an empty string still marks the field as present, hence the closing 2A 00.
         r.set_drain_wallet_to("");
         return hex_of(r);
       },
       "0A 05 0A 01 78 10 05 12 02 08 0A 22 04 0A 00 10 01 2A 00"},
      {"withdrawal bundle proposal",
       [] {
         mc::ProposeWithdrawalBundleRequest r;
         r.mutable_sidechain_id()->set_value(88);
         // The transaction travels as raw bytes, not as hex text, so 01 02 appears unchanged.
         r.mutable_transaction()->set_value(std::string("\x01\x02", 2));
         return hex_of(r);
       },
       "0A 02 08 58 12 04 0A 02 01 02"},
      {"deposit output has no field 1",
       [] {
         // The first tag written is 12, field 2; the address holds an empty text, which leaves
         // only its wrapper, 0A 00.
         mc::Deposit::Output o;
         o.mutable_address()->mutable_hex()->set_value("");
         o.mutable_value_sats()->set_value(2);
         return hex_of(o);
       },
       "12 02 0A 00 1A 02 08 02"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encode(), c.expected) << c.name;
}

// Every message and enumeration of both packages is carried, map entries aside.
TEST(GeneratedMessages, CatalogueIsComplete) {
  // One message is enough to reach its whole file through the descriptor, so each schema file is
  // represented once.
  const std::vector<const pb::FileDescriptor*> files = {
      common::generated::Hex::descriptor()->file(),
      mc::BlockHeaderInfo::descriptor()->file(),
      mc::GetChainTipRequest::descriptor()->file(),
      mc::CreateNewAddressRequest::descriptor()->file(),
      mc::ProposeWithdrawalBundleRequest::descriptor()->file(),
      mc::GetCoinbasePSBTRequest::descriptor()->file(),
  };
  int messages = 0;
  int enums = 0;
  // Counts a message and then its nested ones, depth first. It is a std::function captured by
  // reference so that the lambda can call itself by name.
  std::function<void(const pb::Descriptor*)> count = [&](const pb::Descriptor* d) {
    // Protobuf generates a nested entry message for each map field, such as destinations;
    // returning before the increment keeps these out of the total.
    if (d->options().map_entry()) return;
    ++messages;
    enums += d->enum_type_count();
    for (int i = 0; i < d->nested_type_count(); ++i) count(d->nested_type(i));
  };
  for (const auto* file : files) {
    // Enumerations declared at file level are added here; those declared inside messages are added
    // by count.
    enums += file->enum_type_count();
    for (int i = 0; i < file->message_type_count(); ++i) count(file->message_type(i));
  }
  // Adding or removing a message or enumeration in these schema files means updating the totals
  // here.
  EXPECT_EQ(messages, 121);
  EXPECT_EQ(enums, 5);
}

}  // namespace
}  // namespace halvern::types::proto
