/*
 * Exercises peg data against a real state in a temporary database. PegChain sets height, tip and
 * unspent outputs directly, so bundle histories can be built at chosen heights without producing
 * blocks. Most lifecycle cases commit some history, then connect a last set of events and either
 * check the result, expect an error, or undo it and compare database snapshots. One test runs a
 * whole block body together with its peg data to cover the order of the two. The last group calls
 * the bundle collection alone and checks grouping, ordering, the weight limit and overflow.
 */
#include "lib/state/two_way_peg_data/two_way_peg_data.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/state/test_support.hpp"
#include "platform/bitcoin/address.hpp"

namespace halvern::state::two_way_peg_data {
namespace {

using halvern::types::proto::mainchain::BlockEvent;
using halvern::types::proto::mainchain::BlockInfo;
using halvern::types::proto::mainchain::Deposit;
using halvern::types::proto::mainchain::MainOutPoint;
using halvern_types::WithdrawalBundleEvent;
using halvern_types::WithdrawalBundleEventStatus;
using halvern_types::hashes::Hash;
using halvern_types::transaction::output::content::Withdrawal;
using testing::leaf_of;
using testing::Snapshot;
using testing::value_output;
using Status = WithdrawalBundleStatus;
using UnitKey = State::UnitKey;
using MainHash = error::MainBlockHash;

MainHash main_block(uint8_t n) { return MainHash(Hash{0x4d, n}); }

// The number n goes into the transaction id, the output index and tx_index, so deposits with
// different n have different outpoints. Setting game attaches an account, which makes connecting
// skip the deposit.
BlockEvent deposit(uint8_t n, uint64_t value, bool game = false) {
  Deposit d;
  d.tx_index = n;
  d.outpoint = MainOutPoint{platform::bitcoin::Txid(Hash{0xde, n}), n};
  d.output = value_output(Address{}, value);
  if (game) d.game_account = testing::valid_account();
  return d;
}

BlockEvent bundle(const M6id& m6id, WithdrawalBundleEventStatus status) { return WithdrawalBundleEvent{m6id, status}; }

constexpr auto kSubmitted = WithdrawalBundleEventStatus::Submitted;
constexpr auto kConfirmed = WithdrawalBundleEventStatus::Confirmed;
constexpr auto kFailed = WithdrawalBundleEventStatus::Failed;

// Peg data of mainchain blocks 1, 2, ... holding the given events, oldest first.
TwoWayPegData peg(std::vector<std::vector<BlockEvent>> blocks, uint8_t first = 1) {
  // Block numbers go up from first. Cases with committed history can pass a higher first so that
  // the new blocks differ from those already applied.
  TwoWayPegData data;
  for (auto& events : blocks) data.insert(main_block(first++), BlockInfo{std::nullopt, std::move(events)});
  return data;
}

// A mainchain address whose script is `script_len` bytes: P2PKH (25) or P2WSH (34).
platform::bitcoin::Address main_address(uint32_t n, bool p2wsh = false) {
  // The script is put together by hand: 3 bytes, a 20-byte hash and 2 bytes make 25 for P2PKH,
  // while 2 bytes and a 32-byte hash make 34 for P2WSH.
  platform::codec::Bytes script = p2wsh ? platform::codec::Bytes{0x00, 0x20} : platform::codec::Bytes{0x76, 0xa9, 0x14};
  // The first four hash bytes hold n, lowest byte first, and the rest are 7. So n = 1 gives 1, 0,
  // 0, 0, 7 and so on, and each n has its own address.
  for (int i = 0; i < (p2wsh ? 32 : 20); ++i) script.push_back(static_cast<uint8_t>(i < 4 ? n >> (8 * i) : 7));
  if (!p2wsh) script.insert(script.end(), {0x88, 0xac});
  return platform::bitcoin::Address::from_script(platform::bitcoin::Script(script), platform::bitcoin::Network::Regtest);
}

// The two amounts are separate: collection sums values and main fees independently for each
// mainchain address.
Output withdrawal(const platform::bitcoin::Address& to, uint64_t value, uint64_t fee) {
  return Output{Address{}, halvern_types::transaction::output::content::Content(
                               Withdrawal{.value = value, .main_fee = fee, .main_address = to})};
}

// A chain state whose height and UTXOs the tests set directly; peg data is applied on top.
class PegChain {
 public:
  PegChain() : temp_(uint64_t{256} << 20), state_(State::open(temp_.env())) {}

  const State& state() const { return state_; }
  platform::lmdb::ReadTxn read() const { return temp_.env().begin_read(); }

  // Unspent outputs created by a body transaction, with their leaves in the accumulator.
  std::vector<OutPoint> seed(const std::vector<Output>& outputs, bool with_leaves = true) {
    // Without leaves the outputs exist only in utxos. That is enough for tests that just collect a
    // bundle, but not for connecting events that remove those leaves from the accumulator.
    auto txn = temp_.env().begin_write();
    Accumulator accumulator = state_.get_accumulator(txn);
    halvern_types::AccumulatorDiff diff;
    std::vector<OutPoint> points;
    for (const Output& output : outputs) {
      // The running counter goes into two id bytes and the output index, which keeps outpoints
      // distinct across calls. Counter 258, for instance, gives the bytes 1 and 2 and index 258.
      const OutPoint point = halvern_types::transaction::outpoint::Regular{
          halvern_types::hashes::Txid(Hash{0x5e, static_cast<uint8_t>(seeded_ >> 8), static_cast<uint8_t>(seeded_)}),
          seeded_};
      ++seeded_;
      state_.dbs().utxos.put(txn, OutPointKey(point), output);
      diff.insert(leaf_of(point, output));
      points.push_back(point);
    }
    if (with_leaves) {
      accumulator.apply_diff(std::move(diff));
      state_.dbs().utreexo_accumulator.put(txn, UnitKey{}, accumulator);
    }
    txn.commit();
    return points;
  }

  // Moves the tip to `height` and applies `data` there, committed.
  void connect(uint32_t height, const TwoWayPegData& data = {}) {
    // The height is simply overwritten, so tests can jump from 5 to 100 without connecting what
    // lies between.
    auto txn = at(height);
    state_.connect_two_way_peg_data(txn, data);
    txn.commit();
  }

  // The chain-state error of connecting `data` at `height` (nothing is committed).
  std::optional<Error> connect_error(uint32_t height, const TwoWayPegData& data) {
    // The transaction is dropped without a commit, so the partial writes of a failed connection
    // vanish and the committed history stays as it was.
    auto txn = at(height);
    return testing::error_of([&] { state_.connect_two_way_peg_data(txn, data); });
  }

  // An output that a body transaction spends: gone from `utxos` and from the accumulator.
  void spend_in_body(const OutPoint& point, const Output& output) {
    // The leaf goes together with the output, as the two must agree: an output without its leaf
    // could not be proved, and a leaf without its output would prove something already spent.
    auto txn = temp_.env().begin_write();
    state_.dbs().utxos.del(txn, OutPointKey(point));
    Accumulator accumulator = state_.get_accumulator(txn);
    halvern_types::AccumulatorDiff diff;
    diff.remove(leaf_of(point, output));
    accumulator.apply_diff(std::move(diff));
    state_.dbs().utreexo_accumulator.put(txn, UnitKey{}, accumulator);
    txn.commit();
  }

  // The chain-state error of disconnecting `data` at the stored height (nothing is committed).
  std::optional<Error> disconnect_error(const TwoWayPegData& data) {
    // Works at the height left by the last committed connect, so the data passed in should be what
    // was connected there.
    auto txn = temp_.env().begin_write();
    return testing::error_of([&] { state_.disconnect_two_way_peg_data(txn, data); });
  }

  std::optional<M6id> pending() const {
    auto txn = read();
    return state_.dbs().pending_withdrawal_bundle.try_get(txn, UnitKey{});
  }
  std::optional<BundleRecord> record(const M6id& m6id) const {
    auto txn = read();
    return state_.dbs().withdrawal_bundles.try_get(txn, m6id);
  }

  // Connects `data` at `height`, then disconnects it, in one transaction that is abandoned.
  // The accumulator the connection returns is the one it stored. Every database but the
  // accumulator must come back byte for byte (the stored forest keeps its leaf count); the
  // accumulator must still prove every unspent output and nothing that the peg data had added.
  void expect_round_trip(uint32_t height, const TwoWayPegData& data) {
    // Both directions share one transaction, so disconnecting reads what connecting has just
    // written, and none of it outlives the check.
    auto txn = at(height);
    Snapshot before = testing::snapshot(state_, txn);
    const auto utxos_before = state_.get_utxos(txn);
    const Accumulator returned = state_.connect_two_way_peg_data(txn, data);
    // The stored form of both forests is compared, since the caller goes on with the returned
    // accumulator in place of a fresh read.
    EXPECT_EQ(returned.forest().stored(), state_.get_accumulator(txn).forest().stored());
    Snapshot connected = testing::snapshot(state_, txn);
    const auto utxos_connected = state_.get_utxos(txn);
    state_.disconnect_two_way_peg_data(txn, data);
    Snapshot after = testing::snapshot(state_, txn);
    before.erase("utreexo_accumulator");
    connected.erase("utreexo_accumulator");
    after.erase("utreexo_accumulator");
    // Guards the case itself: if connecting had no effect, the comparison below would pass without
    // testing the undo.
    EXPECT_NE(before, connected) << "the peg data changed nothing";
    for (const auto& [name, records] : before) EXPECT_EQ(records, after[name]) << name;
    const Accumulator accumulator = state_.get_accumulator(txn);
    // Every output unspent at the start must be provable again, including those a submission or
    // confirmation took out and the undo put back.
    for (const auto& [point, output] : utxos_before) {
      const std::array leaf{leaf_of(point, output)};
      EXPECT_NO_THROW(accumulator.prove(leaf)) << point.to_string();
    }
    for (const auto& [point, output] : utxos_connected) {
      // Outputs present before the connection must stay provable, so only those the peg data
      // added, such as deposits, are expected to have lost their leaf.
      if (utxos_before.contains(point)) continue;
      const std::array leaf{leaf_of(point, output)};
      EXPECT_ANY_THROW(accumulator.prove(leaf)) << point.to_string();
    }
  }

 private:
  // Peg data is applied at the stored height, so writing height and tip is all that is needed to
  // stand at a given block. The transaction is handed back open, and the caller decides whether to
  // commit.
  platform::lmdb::WriteTxn at(uint32_t height) {
    auto txn = temp_.env().begin_write();
    state_.dbs().height.put(txn, UnitKey{}, height);
    state_.dbs().tip.put(txn, UnitKey{}, BlockHash(Hash{0xb1, static_cast<uint8_t>(height)}));
    return txn;
  }

  // Must be declared before state_: members are initialised in declaration order, and state_ opens
  // its databases in this environment.
  util::db::testing::TempEnv temp_;
  State state_;
  uint32_t seeded_ = 0;
};

// Withdrawals to two addresses, collected into a pending bundle at height 4: its id.
M6id pending_at_4(PegChain& chain) {
  // Three withdrawals to two addresses and one plain output, so the bundle spends three of four
  // outputs. Height 4 is the earliest at which collection runs, as 4 - 0 reaches the delay of four
  // blocks when nothing has failed.
  chain.seed({withdrawal(main_address(1), 5000, 30), withdrawal(main_address(1), 7000, 20),
              withdrawal(main_address(2), 9000, 10), value_output(Address{}, 1)});
  chain.connect(4);
  return chain.pending().value();
}

// Each case sets up committed history and returns the peg data and height to round-trip.
struct RoundTrip {
  // The name is printed through SCOPED_TRACE when a case fails; setup commits the earlier history
  // and gives back the height and data still to be connected.
  std::string name;
  std::function<std::pair<uint32_t, TwoWayPegData>(PegChain&)> setup;
};

TEST(TwoWayPegDataTest, ConnectThenDisconnectRestoresEveryDatabase) {
  // An id for which no record exists, so its submission is stored as Unknown.
  const M6id stranger{Hash{0x77}};
  const std::vector<RoundTrip> cases = {
      {"deposits and a game-only block",
       [](PegChain&) { return std::pair(0u, peg({{deposit(1, 100), deposit(2, 200)}, {deposit(3, 50, true)}})); }},
      {"several deposit blocks after earlier ones",
       [](PegChain& c) {
         // The earlier blocks fill keys 0 and 1 of deposit_blocks, so this one must append and
         // then remove key 2. Its data spans blocks 3 to 5 with an empty one between, and the
         // entry names block 5, whose first deposit is credited while its second is a game
         // deposit.
         c.connect(0, peg({{deposit(1, 10)}}));
         c.connect(1, peg({{deposit(2, 10)}}, 2));
         return std::pair(2u, peg({{deposit(3, 1)}, {}, {deposit(4, 2), deposit(5, 3, true)}}, 3));
       }},
      {"a pending bundle is collected", [](PegChain& c) {
         // No events at all: the only change at height 4 is the bundle that connecting collects by
         // itself.
         c.seed({withdrawal(main_address(1), 5000, 30)});
         return std::pair(4u, TwoWayPegData{});
       }},
      {"the pending bundle is submitted", [](PegChain& c) {
         const M6id p = pending_at_4(c);
         return std::pair(5u, peg({{bundle(p, kSubmitted)}}));
       }},
      {"submission and a new bundle in one block", [](PegChain& c) {
         // Submitting p empties the slot, and the withdrawal seeded next is collected at the same
         // height. The undo has to remove the new bundle and leave p in the slot.
         const M6id p = pending_at_4(c);
         c.seed({withdrawal(main_address(3), 4000, 50)});
         return std::pair(5u, peg({{deposit(1, 5)}, {bundle(p, kSubmitted)}}));
       }},
      {"confirmed", [](PegChain& c) {
         // The outputs already left at height 5, so the confirmation at 6 adds a status and a
         // sequence entry but moves no coins.
         const M6id p = pending_at_4(c);
         c.connect(5, peg({{bundle(p, kSubmitted)}}));
         return std::pair(6u, peg({{bundle(p, kConfirmed)}}));
       }},
      {"failed", [](PegChain& c) {
         // The failure brings three outputs back and creates the history of failures; the undo
         // must delete that key again, as no older failure exists.
         const M6id p = pending_at_4(c);
         c.connect(5, peg({{bundle(p, kSubmitted)}}));
         return std::pair(6u, peg({{bundle(p, kFailed)}}));
       }},
      {"resubmitted after failing, then confirmed", [](PegChain& c) {
         // The submission at height 7 follows a failure and is therefore unexpected, so it is the
         // confirmation at 8 that spends the outputs and its undo that restores them.
         const M6id p = pending_at_4(c);
         c.connect(5, peg({{bundle(p, kSubmitted)}}));
         c.connect(6, peg({{bundle(p, kFailed)}}));
         c.connect(7, peg({{bundle(p, kSubmitted)}}));
         return std::pair(8u, peg({{bundle(p, kConfirmed)}}));
       }},
      {"failed, resubmitted and failed in one block", [](PegChain& c) {
         // Three statuses are pushed at height 6. The first failure returns the outputs and is
         // recorded as the latest one; the second follows an unexpected submission and changes the
         // status only. The undo has to tell the two apart by the entry beneath each.
         const M6id p = pending_at_4(c);
         c.connect(5, peg({{bundle(p, kSubmitted)}}));
         return std::pair(6u, peg({{bundle(p, kFailed), bundle(p, kSubmitted), bundle(p, kFailed)}}));
       }},
      {"an unknown bundle submitted", [stranger](PegChain&) {
         // At height 3 no bundle can be collected, so the new Unknown record and the sequence
         // entry are the only changes.
         return std::pair(3u, peg({{bundle(stranger, kSubmitted)}}));
       }},
      {"the all-UTXO rule at height 0", [stranger](PegChain& c) {
         // The confirmation takes three outputs: the two seeded here and the deposit credited just
         // before it. The undo restores all three and then removes the deposit.
         c.seed({value_output(Address{}, 7), withdrawal(main_address(1), 5, 1)});
         return std::pair(0u, peg({{deposit(1, 100)}, {bundle(stranger, kSubmitted), bundle(stranger, kConfirmed)}}));
       }},
      {"duplicate confirmations in one block", [](PegChain& c) {
         // The second confirmation lies in a later mainchain block and pushes no status, yet the
         // sequence entry names that later block. The undo must pop the status just once.
         const M6id p = pending_at_4(c);
         c.connect(5, peg({{bundle(p, kSubmitted)}}));
         return std::pair(6u, peg({{bundle(p, kConfirmed)}, {bundle(p, kConfirmed)}}));
       }},
      {"duplicate failures in one block after an unexpected submission", [](PegChain& c) {
         // After the unexpected submission at 7 the outputs are still unspent, so the first
         // failure at 8 changes only the status and the second nothing. The latest recorded
         // failure stays at height 6 in both directions.
         const M6id p = pending_at_4(c);
         c.connect(5, peg({{bundle(p, kSubmitted)}}));
         c.connect(6, peg({{bundle(p, kFailed)}}));
         c.connect(7, peg({{bundle(p, kSubmitted)}}));
         return std::pair(8u, peg({{bundle(p, kFailed), bundle(p, kFailed)}}));
       }},
      {"a confirmation repeated from an earlier block", [](PegChain& c) {
         // The entry (Confirmed, 6) belongs to an earlier block, so undoing height 7 must leave it
         // alone and take back only the deposit and the sequence entries.
         const M6id p = pending_at_4(c);
         c.connect(5, peg({{bundle(p, kSubmitted)}}));
         c.connect(6, peg({{bundle(p, kConfirmed)}}));
         return std::pair(7u, peg({{bundle(p, kConfirmed), deposit(1, 3)}}, 9));
       }},
      {"a failure repeated from an earlier block", [](PegChain& c) {
         // The same check for a failure: popping the entry of height 6 here would wrongly take the
         // returned outputs away again.
         const M6id p = pending_at_4(c);
         c.connect(5, peg({{bundle(p, kSubmitted)}}));
         c.connect(6, peg({{bundle(p, kFailed)}}));
         return std::pair(7u, peg({{bundle(p, kFailed)}}, 9));
       }},
      {"failure at 100, new bundle at 104", [](PegChain& c) {
         // Checks both sides of the delay: 103 - 100 is 3 and collects nothing, while 104 - 100 is
         // 4 and collects, which is the change that the round trip then undoes.
         const M6id p = pending_at_4(c);
         c.connect(5, peg({{bundle(p, kSubmitted)}}));
         c.connect(100, peg({{bundle(p, kFailed)}}));
         c.connect(103);
         EXPECT_FALSE(c.pending()) << "no bundle within four blocks of a failure";
         return std::pair(104u, TwoWayPegData{});
       }},
  };
  for (const RoundTrip& rt : cases) {
    SCOPED_TRACE(rt.name);
    // Each case gets a new chain, since setup commits its history and would otherwise affect the
    // next case.
    PegChain chain;
    auto [height, data] = rt.setup(chain);
    chain.expect_round_trip(height, data);
  }
}

TEST(TwoWayPegDataTest, BundleLifecycleMovesOutputsAndRecords) {
  PegChain chain;
  const M6id p = pending_at_4(chain);
  {
    auto txn = chain.read();
    const auto [bundle_value, height] = chain.state().try_get_pending_withdrawal_bundle(txn).value();
    EXPECT_EQ(height, 4u);
    EXPECT_EQ(bundle_value.spend_utxos.size(), 3u);
    // All four outputs are still unspent: collecting a bundle only records it, and the submission
    // is what spends.
    EXPECT_EQ(chain.state().get_utxos(txn).size(), 4u);
  }
  chain.connect(5, peg({{bundle(p, kSubmitted)}}));
  {
    auto txn = chain.read();
    EXPECT_FALSE(chain.pending());
    // Only the plain output is left after the three withdrawals went to stxos.
    EXPECT_EQ(chain.state().get_utxos(txn).size(), 1u);
    EXPECT_EQ(chain.state().get_block_index_events(txn, 5).bundle_spends.size(), 3u);
    EXPECT_EQ(chain.state().get_last_withdrawal_bundle_event_block_hash(txn), main_block(1));
  }
  chain.connect(6, peg({{bundle(p, kFailed)}}));
  {
    auto txn = chain.read();
    // The failure returns the three withdrawals, and its height, 6, is where the delay for the
    // next bundle starts.
    EXPECT_EQ(chain.state().get_utxos(txn).size(), 4u);
    EXPECT_EQ(chain.state().get_latest_failed_withdrawal_bundle(txn), std::pair(6u, p));
  }
  // A repeated failure changes nothing but still names its mainchain block.
  chain.connect(7, peg({{bundle(p, kFailed)}}, 8));
  {
    auto txn = chain.read();
    // The three entries are Pending at 4, Submitted at 5 and Failed at 6; the repeat at 7 added
    // none.
    EXPECT_EQ(chain.record(p)->second.entries().size(), 3u);
    EXPECT_EQ(chain.state().get_last_withdrawal_bundle_event_block_hash(txn), main_block(8));
  }
  // Height 9 is three blocks after the failure and collects nothing; height 10 is four blocks
  // after it and does. The repeated failure at 7 did not restart the delay, or 10 would still be
  // too early.
  chain.connect(9);
  EXPECT_FALSE(chain.pending());
  chain.connect(10);
  EXPECT_TRUE(chain.pending());
}

TEST(TwoWayPegDataTest, EventsThatCannotFollowTheLatestStatusFailTheBlock) {
  struct Case {
    std::string name;
    // Receives the id of the bundle pending since height 4, so that a case can lead it through
    // several statuses within one block.
    std::function<TwoWayPegData(PegChain&, const M6id&)> events;
    Error::Kind kind;
  };
  const std::vector<Case> cases = {
      {"confirmation of a pending bundle", [](PegChain&, const M6id& p) { return peg({{bundle(p, kConfirmed)}}); },
       Error::Kind::WithdrawalBundleEventMismatch},
      {"failure of a pending bundle", [](PegChain&, const M6id& p) { return peg({{bundle(p, kFailed)}}); },
       Error::Kind::WithdrawalBundleEventMismatch},
      {"failure after confirmation",
       [](PegChain&, const M6id& p) {
         // The first two events are valid and are applied within the call; the third finds
         // Confirmed as the latest status. This shows that events are checked against the state
         // their predecessors left, not the committed one.
         return peg({{bundle(p, kSubmitted), bundle(p, kConfirmed), bundle(p, kFailed)}});
       },
       Error::Kind::WithdrawalBundleEventMismatch},
      {"confirmation after failure",
       [](PegChain&, const M6id& p) { return peg({{bundle(p, kSubmitted), bundle(p, kFailed), bundle(p, kConfirmed)}}); },
       Error::Kind::WithdrawalBundleEventMismatch},
      {"confirmation of an unknown bundle above height 0",
       [](PegChain&, const M6id&) {
         // The submission creates an Unknown record, and since the height is 5 and not 0 the
         // confirmation may not claim all unspent outputs.
         const M6id x{Hash{9}};
         return peg({{bundle(x, kSubmitted), bundle(x, kConfirmed)}});
       },
       Error::Kind::UnknownWithdrawalBundleConfirmed},
      {"a bundle without record", [](PegChain&, const M6id&) { return peg({{bundle(M6id{Hash{8}}, kFailed)}}); },
       Error::Kind::UnknownWithdrawalBundle},
      {"resubmission", [](PegChain&, const M6id& p) { return peg({{bundle(p, kSubmitted), bundle(p, kSubmitted)}}); },
       Error::Kind::ConnectWithdrawalBundleSubmitted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PegChain chain;
    const M6id p = pending_at_4(chain);
    const auto error = chain.connect_error(5, c.events(chain, p));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind) << error->what();
  }
  PegChain chain;
  const M6id p = pending_at_4(chain);
  // The message has to name the bundle, the event, and the status and height that block it, so the
  // text is compared in full.
  const auto error = chain.connect_error(5, peg({{bundle(p, kConfirmed)}}));
  EXPECT_EQ(std::string(error->what()), "withdrawal bundle " + p.to_string() +
                                            " cannot take a Confirmed event: its latest status is Pending (set at "
                                            "height 4)");
}

TEST(TwoWayPegDataTest, UnexpectedConfirmationOfASpentOutputIsInsolvent) {
  PegChain chain;
  const M6id p = pending_at_4(chain);
  chain.connect(5, peg({{bundle(p, kSubmitted)}}));
  chain.connect(6, peg({{bundle(p, kFailed)}}));
  // Submitting again after the failure is unexpected and leaves the outputs unspent, which gives a
  // block body the chance to spend one before the confirmation.
  chain.connect(7, peg({{bundle(p, kSubmitted)}}));
  const auto info = chain.record(p).value().first;
  // The bindings refer into info, so the record is first copied into a local variable that lives
  // until the end of the test.
  const auto& [spent, output] = *std::get<halvern_types::state::Known>(info).bundle.spend_utxos.begin();
  chain.spend_in_body(spent, output);
  const auto error = chain.connect_error(8, peg({{bundle(p, kConfirmed)}}));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Error::Kind::UnexpectedWithdrawalBundleInsolvency);
  // Of the bundle's outputs just this one is missing, so the error must name it and not merely
  // report the bundle.
  EXPECT_EQ(error->outpoint(), spent);
}

TEST(TwoWayPegDataTest, UndoingAMissingDepositNamesItsOutpoint) {
  PegChain chain;
  const TwoWayPegData data = peg({{deposit(1, 100)}});
  chain.connect(0, data);
  // Rebuilds the outpoint that connecting derived from the deposit, because the test data holds
  // only the mainchain outpoint.
  const OutPoint point = halvern_types::transaction::outpoint::Deposit{std::get<Deposit>(data.entries().front().second.events[0]).outpoint};
  chain.spend_in_body(point, value_output(Address{}, 100));
  // The deposit's output is no longer in utxos, so the undo throws at its first event, before any
  // sequence entry is removed.
  const auto error = chain.disconnect_error(data);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Error::Kind::NoUtxo);
  EXPECT_EQ(error->outpoint(), point);
}

TEST(TwoWayPegDataTest, BlockAndPegDataUndoInTheNodesOrder) {
  // Body first, then peg data when connecting; peg data first, then the body when undoing.
  testing::TestChain chain;
  const auto funded = chain.fund({5000});
  const auto block = chain.build({}, {chain.transfer(testing::coinbase_coin(funded, 0), 10)});
  // Block 1 credits a deposit and block 2 submits a bundle without a record, so both sequence
  // tables get an entry next to the changes made by the body.
  const TwoWayPegData data = peg({{deposit(1, 700)}, {bundle(M6id{Hash{0x31}}, kSubmitted)}});
  // All four steps share one uncommitted transaction, so the final snapshot can be compared
  // directly with the one taken before them.
  auto txn = chain.write();
  Snapshot before = testing::snapshot(chain.state(), txn);
  auto prevalidated = chain.state().prevalidate_block(txn, testing::kBatchKey, block.header, block.body);
  chain.state().connect_prevalidated_block(txn, block.header, block.body, std::move(prevalidated));
  chain.state().connect_two_way_peg_data(txn, data);
  EXPECT_EQ(chain.state().get_block_index_events(txn, 1).deposits.size(), 1u);
  chain.state().disconnect_two_way_peg_data(txn, data);
  chain.state().disconnect_tip(txn, block.header, block.body);
  Snapshot after = testing::snapshot(chain.state(), txn);
  // The accumulator is left out as in expect_round_trip, because its stored bytes need not return
  // to what they were.
  before.erase("utreexo_accumulator");
  after.erase("utreexo_accumulator");
  EXPECT_EQ(before, after);
}

// The bundle's payouts as (value, script size) pairs, in bundle order (after the two
// OP_RETURN outputs).
std::vector<std::pair<uint64_t, size_t>> payouts(const WithdrawalBundle& bundle) {
  std::vector<std::pair<uint64_t, size_t>> out;
  for (size_t i = 2; i < bundle.tx.output.size(); ++i)
    out.emplace_back(bundle.tx.output[i].value, bundle.tx.output[i].script_pubkey.size());
  return out;
}

TEST(CollectWithdrawalBundleTest, SumsPerAddressAndOrdersByFeeThenValue) {
  PegChain chain;
  {
    auto txn = chain.read();
    // A state without withdrawals gives no bundle at all, not an empty one.
    EXPECT_FALSE(collect_withdrawal_bundle(chain.state(), txn, 9));
  }
  chain.seed({withdrawal(main_address(1), 100, 5), withdrawal(main_address(1), 200, 6),  // fee 11, value 300
              withdrawal(main_address(2), 50, 20),                                        // highest fee, least value
              withdrawal(main_address(3), 900, 11),                                       // fee 11, value 900
              value_output(Address{}, 1000)},
             false);
  auto txn = chain.read();
  const auto bundle = collect_withdrawal_bundle(chain.state(), txn, 9).value();
  // Address 2 leads with fee 20 despite its small value. Addresses 3 and 1 tie at fee 11, so value
  // decides: 900 comes before 100 + 200 = 300. All scripts are P2PKH, hence 25 bytes.
  const std::vector<std::pair<uint64_t, size_t>> expected{{50, 25}, {900, 25}, {300, 25}};
  EXPECT_EQ(payouts(bundle), expected);
  EXPECT_EQ(bundle.spend_utxos.size(), 4u);
  // Building the bundle again from its parts checks the rest of it: 42 is the sum of all fees, 5 +
  // 6 + 20 + 11, and the payouts are passed without the two leading outputs.
  EXPECT_EQ(bundle, WithdrawalBundle::create(9, 42, bundle.spend_utxos,
                                             std::vector<platform::bitcoin::TxOut>(bundle.tx.output.begin() + 2, bundle.tx.output.end())));
}

TEST(CollectWithdrawalBundleTest, StopsAtTheFirstAddressThatDoesNotFit) {
  PegChain chain;
  // 43-byte P2WSH payouts fit 2322 times; the 2323rd does not, and the cheaper 34-byte P2PKH
  // payout that would still fit after it is never reached.
  std::vector<Output> outputs;
  // A payout takes 8 bytes of value, 1 of script length and the script, so 34 + 9 = 43 and 25 + 9
  // = 34. Fee 100 against 1 puts the small payout last in line, behind the one that does not fit.
  for (uint32_t i = 0; i < 2323; ++i) outputs.push_back(withdrawal(main_address(i, true), 1000, 100));
  outputs.push_back(withdrawal(main_address(1), 1000, 1));
  chain.seed(outputs, false);
  auto txn = chain.read();
  const auto bundle = collect_withdrawal_bundle(chain.state(), txn, 9).value();
  EXPECT_EQ(payouts(bundle).size(), 2322u);
  // Each address has a single withdrawal, so the spent outputs match the payouts one to one;
  // outputs of addresses left out must not be listed as spent.
  EXPECT_EQ(bundle.spend_utxos.size(), 2322u);
  // A script of 25 bytes here would mean that collection had gone on past the address that did not
  // fit.
  for (const auto& [value, script] : payouts(bundle)) EXPECT_EQ(script, 34u);
}

TEST(CollectWithdrawalBundleTest, SumsThatLeaveSixtyFourBitsAreOverflows) {
  // This is 2^63, so one such amount fits in 64 bits, while two of them make 2^64, which would
  // wrap to 0.
  const uint64_t half = (UINT64_MAX >> 1) + 1;
  // In the first two cases the sum overflows within one address. In the third each address stays
  // in range, and only adding their fees for the whole bundle overflows.
  const std::vector<std::pair<std::string, std::vector<Output>>> cases = {
      {"one address's value", {withdrawal(main_address(1), half, 1), withdrawal(main_address(1), half, 1)}},
      {"one address's fee", {withdrawal(main_address(1), 1, half), withdrawal(main_address(1), 1, half)}},
      {"the bundle fee", {withdrawal(main_address(1), 1, half), withdrawal(main_address(2), 1, half)}},
  };
  for (const auto& [name, outputs] : cases) {
    SCOPED_TRACE(name);
    PegChain chain;
    chain.seed(outputs, false);
    auto txn = chain.read();
    const auto error = testing::error_of([&] { collect_withdrawal_bundle(chain.state(), txn, 9); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Error::Kind::AmountOverflow);
  }
}

}  // namespace
}  // namespace halvern::state::two_way_peg_data
