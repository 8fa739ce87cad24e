#include "lib/state/error.hpp"

#include <gtest/gtest.h>


namespace halvern::state::error {
namespace {

using halvern_types::hashes::Hash;

TEST(StateErrorTest, TextsOfVariantsWithFields) {
  const BlockHash a(Hash{0xab}), b(Hash{0xcd});
  const std::string hex_a = a.to_string(), hex_b = b.to_string();
  const OutPoint point = halvern_types::transaction::outpoint::Regular{halvern_types::hashes::Txid(Hash{1}), 2};
  struct Case {
    Error error;
    std::string text;
  };
  const Case cases[] = {
      {Error::invalid_header({InvalidHeader::PrevSideHash{a, std::nullopt}}),
       "invalid header: expected previous sidechain block hash Some(" + hex_a + "), but received None"},
      {Error::invalid_header({InvalidHeader::BlockHashMismatch{a, b}}),
       "invalid header: expected block hash " + hex_a + ", but computed " + hex_b},
      {Error::no_utxo(point), "utxo " + point.to_string() + " doesn't exist"},
      {Error::no_stxo(point), "stxo " + point.to_string() + " doesn't exist"},
      {Error::utxo_hash_mismatch(Hash{1}, point, Hash{2}),
       "Computed Utxo hash (01" + std::string(62, '0') + ") for input (" + point.to_string() +
           ") does not match input hash (02" + std::string(62, '0') + ")"},
      {Error::incompatible_version({0, 17, 9}, "/data/x"),
       "Incompatible DB version (0.17.9). Please clear the DB (`/data/x`) and re-sync"},
      {Error(Error::Kind::NotEnoughFees), "total fees less than coinbase value"},
      {Error::withdrawal_bundle_event_mismatch(M6id{Hash{2}}, halvern_types::WithdrawalBundleEventStatus::Confirmed,
                                               halvern_types::WithdrawalBundleStatus::Pending, 7),
       "withdrawal bundle " + M6id{Hash{2}}.to_string() +
           " cannot take a Confirmed event: its latest status is Pending (set at height 7)"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(c.error.what()), c.text);
  EXPECT_EQ(Error(Error::Kind::WrongPubKeyForAddress).kind_name(), "WrongPubKeyForAddress");
  // The submitted height comes before the event block in this text.
  const M6id m6id{Hash{2}};
  const MainBlockHash event(Hash{3});
  EXPECT_EQ(std::string(ConnectWithdrawalBundleSubmitted::resubmitted(event, m6id, 12).what()),
            "withdrawal bundle " + m6id.to_string() + " submitted in 12 resubmitted in " + event.to_string());
  EXPECT_EQ(static_cast<int>(Error::Kind::WithdrawalBundle), 39);
}

}  // namespace
}  // namespace halvern::state::error
