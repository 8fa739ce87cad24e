/*
 * Checks the storage and JSON forms of WithdrawalBundleInfo for its three variants. Values are
 * written, compared with expected bytes or text and read back; further inputs cover the other
 * spellings that the reader takes and the messages of those it refuses.
 */
#include "types/state.hpp"

#include <gtest/gtest.h>

#include "types/test_fixtures.hpp"

namespace halvern_types::state {
namespace {

using namespace halvern_types::testing;
using transaction::outpoint::Regular;
using transaction::output::Output;

// Gives the map two entries under different outpoints; the txid of 0x02 bytes goes in before the
// one of 0x01 bytes.
SpendUtxos two_utxos() {
  SpendUtxos utxos;
  utxos[Regular{hashes::Txid(filled32(2)), 0}] = Output{filled_address(1), uint64_t{5}};
  utxos[Regular{hashes::Txid(filled32(1)), 3}] = Output{filled_address(1), uint64_t{6}};
  return utxos;
}

TEST(WithdrawalBundleInfo, Storage) {
  // The variant index is a little-endian u32, so Unknown, index 1, is 1, 0, 0, 0 with nothing
  // after it.
  EXPECT_EQ(platform::record::to_bytes(WithdrawalBundleInfo(Unknown{})), (Bytes{1, 0, 0, 0}));
  // Index 2 takes 4 bytes and the empty map's u64 count 8, which makes 12 bytes.
  EXPECT_EQ(hex(platform::record::to_bytes(WithdrawalBundleInfo(UnknownConfirmed{}))),
            "02000000" "0000000000000000");
  WithdrawalBundle bundle = WithdrawalBundle::create(7, 1, two_utxos(), {});
  Bytes known = platform::record::to_bytes(WithdrawalBundleInfo(Known{bundle}));
  // Known is index 0 followed directly by the bundle's own bytes, with no length between them.
  Bytes expected = {0, 0, 0, 0};
  Bytes bundle_bytes = platform::record::to_bytes(bundle);
  expected.insert(expected.end(), bundle_bytes.begin(), bundle_bytes.end());
  EXPECT_EQ(known, expected);

  for (const WithdrawalBundleInfo& info :
       {WithdrawalBundleInfo(Known{bundle}), WithdrawalBundleInfo(Unknown{}),
        WithdrawalBundleInfo(UnknownConfirmed{two_utxos()})})
    EXPECT_EQ(platform::record::from_bytes<WithdrawalBundleInfo>(platform::record::to_bytes(info)), info);
  // 3 is the first index past the three variants.
  EXPECT_EQ(storage_error<WithdrawalBundleInfo>(Bytes{3, 0, 0, 0}),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
}

TEST(WithdrawalBundleInfo, Json) {
  WithdrawalBundle bundle = WithdrawalBundle::create(7, 1, two_utxos(), {});
  const std::string bundle_text = platform::record::to_json(bundle).dump();
  // The expected pairs come from the bundle's own JSON, so the test requires both types to write
  // the same map alike.
  const std::string pairs = platform::record::to_json(bundle)["spend_utxos"].dump();

  const std::vector<std::pair<WithdrawalBundleInfo, std::string>> written = {
      {Known{bundle}, R"({"Known":)" + bundle_text + "}"},
      {Unknown{}, R"("Unknown")"},
      {UnknownConfirmed{}, R"({"UnknownConfirmed":{"spend_utxos":[]}})"},
      {UnknownConfirmed{two_utxos()}, R"({"UnknownConfirmed":{"spend_utxos":)" + pairs + "}}"},
  };
  for (const auto& [info, text] : written) {
    EXPECT_EQ(platform::record::to_json(info).dump(), text);
    EXPECT_EQ(platform::record::from_json<WithdrawalBundleInfo>(text), info) << text;
  }

  // A variant without data may also be written as an object whose value is null.
  EXPECT_EQ(platform::record::from_json<WithdrawalBundleInfo>(R"({"Unknown":null})"),
            WithdrawalBundleInfo(Unknown{}));
  EXPECT_EQ(platform::record::from_json<WithdrawalBundleInfo>(R"({"UnknownConfirmed":{"spend_utxos":{}}})"),
            WithdrawalBundleInfo(UnknownConfirmed{}));
  // A struct variant can be read as a list of its fields: the outer list holds the single field,
  // and the inner one is the empty spend_utxos.
  EXPECT_EQ(platform::record::from_json<WithdrawalBundleInfo>(R"({"UnknownConfirmed":[[]]})"),
            WithdrawalBundleInfo(UnknownConfirmed{}));

  // An empty object lacks a named field while an empty list is too short, so the two give
  // different messages. The last row gets past the opening brace and is refused at its first
  // member name.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"("Known")", "invalid type: unit variant, expected newtype variant"},
      {R"("UnknownConfirmed")", "invalid type: unit variant, expected struct variant"},
      {R"("Pending")",
       "unknown variant `Pending`, expected one of `Known`, `Unknown`, `UnknownConfirmed`"},
      {R"({"UnknownConfirmed":{}})", "missing field `spend_utxos`"},
      {R"({"UnknownConfirmed":[]})",
       "invalid length 0, expected struct variant WithdrawalBundleInfo::UnknownConfirmed with 1 "
       "element"},
      {R"({"UnknownConfirmed":{"spend_utxos":{"a":1}}})",
       "an outpoint is not a map key: expected {} or [outpoint, output] pairs"},
  };
  // json_error returns "no error" for input that is accepted, so a missing refusal fails here too.
  for (const auto& [input, message] : refusals)
    EXPECT_EQ(json_error<WithdrawalBundleInfo>(input), message) << input;
}

}  // namespace
}  // namespace halvern_types::state
