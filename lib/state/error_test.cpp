/*
 * Pins the texts and faults that the error tables produce. The first test builds errors through
 * their factories and compares the complete message, which catches fields passed in the wrong
 * order. The second walks over every kind to check its fault, then checks that built and wrapped
 * errors carry the expected one.
 */
#include "lib/state/error.hpp"

#include <gtest/gtest.h>

#include <set>


namespace halvern::state::error {
namespace {

using halvern_types::hashes::Hash;

// Covers header, hash, version and status fields, plus one kind without fields.
TEST(StateErrorTest, TextsOfVariantsWithFields) {
  // Two different values, so that expected and computed hashes in swapped places would change the
  // text.
  const BlockHash a(Hash{0xab}), b(Hash{0xcd});
  const std::string hex_a = a.to_string(), hex_b = b.to_string();
  const OutPoint point = halvern_types::transaction::outpoint::Regular{halvern_types::hashes::Txid(Hash{1}), 2};
  // Pairs a built error with its full message, so wording and punctuation count too.
  struct Case {
    Error error;
    std::string text;
  };
  // The hash mismatch row also fixes the hex form: Hash{1} prints as "01" and 62 zeros, 64 digits
  // with the first byte in front.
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
  // Guards the numbering. A kind inserted or removed earlier in the enum shifts this value and
  // fails here, a reminder to update the tables that are indexed by it.
  EXPECT_EQ(static_cast<int>(Error::Kind::WithdrawalBundle), 39);
}

// Storage only for our database; Stale for what the state at hand decides: exactly the failures
// of a pushed transaction that do not prove its sender wrong; every other variant rejects the data.
TEST(StateErrorTest, FaultOfEveryKindAndWrapper) {
  using K = Error::Kind;
  // The expected faults are written out again instead of being read from the table, so an
  // accidental edit of a row shows up as a difference.
  const std::set<K> storage{K::Db, K::IncompatibleVersion};
  const std::set<K> stale{K::GameDepositsNotActive, K::NoDepositBlock, K::NoTip, K::NoStxo, K::NoUtxo,
                          K::NoWithdrawalBundleEventBlock, K::PendingWithdrawalBundleUnknown, K::Utreexo,
                          K::UtreexoProofFailed, K::UtxoHashMismatch};
  // The bound is the last enumerator, so a kind appended after it must become the new bound to be
  // covered.
  for (int i = 0; i <= static_cast<int>(K::WithdrawalBundleEventMismatch); ++i) {
    const auto kind = static_cast<K>(i);
    const Fault expected = storage.contains(kind) ? Fault::Storage
                           : stale.contains(kind) ? Fault::Stale
                                                  : Fault::RuleViolation;
    // The index is printed on failure because it identifies the kind.
    EXPECT_EQ(Error::fault_of(kind), expected) << i;
  }
  // Thrown errors carry their row, whichever way they are built.
  const OutPoint point = halvern_types::transaction::outpoint::Regular{halvern_types::hashes::Txid(Hash{1}), 2};
  // A plain platform error and not a bundle-submitted one, so each transparent kind below must
  // fall back to its own row: the same inner error gives Storage, Stale or RuleViolation depending
  // on the kind.
  const platform::Error storage_failure("disk gone");
  EXPECT_EQ(Error(K::WrongPubKeyForAddress).fault(), Fault::RuleViolation);
  EXPECT_EQ(Error::no_utxo(point).fault(), Fault::Stale);
  EXPECT_EQ(Error::incompatible_version({0, 1, 0}, "/x").fault(), Fault::Storage);
  EXPECT_EQ(Error::transparent(K::Db, storage_failure).fault(), Fault::Storage);
  EXPECT_EQ(Error::transparent(K::Utreexo, storage_failure).fault(), Fault::Stale);
  EXPECT_EQ(Error::transparent(K::WithdrawalBundle, storage_failure).fault(), Fault::RuleViolation);

  // The bundle-submitted wrapper: its Db is Storage, any other variant condemns the block, and
  // the chain-state variant over it takes its fault.
  using CWBS = ConnectWithdrawalBundleSubmitted;
  const M6id m6id{Hash{2}};
  const MainBlockHash event(Hash{3});
  struct Case {
    CWBS error;
    Fault fault;
  };
  // One row for each of the nine variants. Only db differs, and NoUtxo is a RuleViolation here
  // although the general kind of that name is Stale.
  const Case wrapped[] = {
      {CWBS::confirmed_resubmitted(event, m6id), Fault::RuleViolation},
      {CWBS::db(storage_failure), Fault::Storage},
      {CWBS::dropped_pending(m6id), Fault::RuleViolation},
      {CWBS::no_utxo({point}), Fault::RuleViolation},
      {CWBS::pending_withdrawal_bundle_unknown({m6id}), Fault::RuleViolation},
      {CWBS::resubmitted(event, m6id, 1), Fault::RuleViolation},
      {CWBS::unknown_confirmed_failed(m6id, 1), Fault::RuleViolation},
      {CWBS::unknown_dropped(m6id, 1), Fault::RuleViolation},
      {CWBS::unknown_pending(m6id, 1), Fault::RuleViolation},
  };
  for (const Case& c : wrapped) {
    EXPECT_EQ(c.error.fault(), c.fault) << c.error.what();
    // The db row is the telling one: the general kind's own row says RuleViolation, so Storage can
    // only come from the wrapped error.
    EXPECT_EQ(Error::transparent(K::ConnectWithdrawalBundleSubmitted, c.error).fault(), c.fault) << c.error.what();
  }
}

}  // namespace
}  // namespace halvern::state::error
