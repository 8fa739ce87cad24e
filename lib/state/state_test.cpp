/*
 * Exercises the chain state's storage through real databases in temporary environments: version
 * handling on open, lookups, derived totals, error reporting and the tip watch. Several tests put
 * records straight into the tables inside a write transaction that is dropped without a commit, so
 * they can set up histories that no block produced. Others connect blocks through the test chain
 * first and then read the result. The watch tests drive a coroutine by hand on an io_context, so
 * notifications are counted only when the test runs that context.
 */
#include "lib/state/state.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "lib/state/test_support.hpp"
#include "lib/util/db/temp_env.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"

#include <boost/asio/io_context.hpp>

namespace halvern::state {
namespace {

using namespace halvern::state::testing;
using halvern_types::Version;
using Kind = Error::Kind;

// The cases sit around the boundary: 0.17.9 is refused and 0.18.0 accepted. Versions above the
// current 0.18.6, such as 0.19.2 and 1.0.0, are accepted too, so only the lower bound is enforced.
TEST(StateVersionTest, WritesTheCurrentVersionOnceAndRefusesOnlyVersionsBelow018) {
  {
    util::db::testing::TempEnv temp;
    State::open(temp.env());
    // This snapshot is taken before the second open, so the version it shows can only have been
    // written by the first one.
    auto txn = temp.env().begin_read();
    EXPECT_EQ(State::open(temp.env()).dbs().state_version.try_get(txn, {}), (Version{0, 18, 6}));
  }
  struct Case {
    Version stored;
    bool accepted;
  };
  const Case cases[] = {
      {{0, 17, 9}, false}, {{0, 0, 1}, false}, {{0, 18, 0}, true}, {{0, 19, 2}, true}, {{1, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.to_string());
    util::db::testing::TempEnv temp;
    {
      // The first open creates the tables. The inner scope then ends the handle and its
      // transaction before the environment is opened again with the altered version.
      const State state = State::open(temp.env());
      auto txn = temp.env().begin_write();
      state.dbs().state_version.put(txn, {}, c.stored);
      state.dbs().tip.put(txn, {}, BlockHash(halvern_types::hashes::Hash{1}));
      txn.commit();
    }
    if (c.accepted) {
      const State state = State::open(temp.env());
      auto txn = temp.env().begin_read();
      // An accepted version stays as it was stored: opening does not raise 0.18.0 to the current
      // version or lower 1.0.0 to it.
      EXPECT_EQ(state.dbs().state_version.try_get(txn, {}), c.stored);
      continue;
    }
    const auto error = error_of([&] { State::open(temp.env()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::IncompatibleVersion);
    EXPECT_EQ(std::string(error->what()), "Incompatible DB version (" + c.stored.to_string() +
                                              "). Please clear the DB (`" + temp.dir().string() + "`) and re-sync");
  }
}

// GoogleTest constructs a new fixture for each test, so every test starts with its own empty
// database.
class StateTest : public ::testing::Test {
 protected:
  TestChain chain;
};

TEST_F(StateTest, AnEmptyStateHasNothingAndRefusesAGame) {
  auto txn = chain.write();
  const State& state = chain.state();
  EXPECT_FALSE(state.try_get_tip(txn));
  EXPECT_FALSE(state.try_get_height(txn));
  // A missing accumulator record reads as an empty forest, not as an error, which lets the first
  // block build on it.
  EXPECT_TRUE(state.get_accumulator(txn).get_roots().empty());
  EXPECT_EQ(state.sidechain_wealth(txn), 0u);
  EXPECT_EQ(state.get_block_index_events(txn, 7), BlockIndexEvents{});
  EXPECT_FALSE(state.try_get_game(txn));
  EXPECT_FALSE(state.try_get_pending_withdrawal_bundle(txn));
  EXPECT_FALSE(state.get_latest_failed_withdrawal_bundle(txn));
  EXPECT_FALSE(state.get_last_deposit_block_hash(txn));
  // A game is filed under the height of the tip, so without a tip there is nothing to file it
  // under and the write is refused.
  const auto error = error_of([&] { state.put_game(txn, Game{}); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::NoTip);
}

// A forest kept as the stored one stands for the record only in its own transaction and only
// until the record is written again: otherwise the record is read.
TEST_F(StateTest, AKeptForestStandsForTheRecordOnlyUntilTheRecordChangesOrItsTransactionEnds) {
  const State& state = chain.state();
  // Builds a forest holding a single leaf, so different leaf bytes give different roots and the
  // checks can tell which forest was returned.
  auto forest_of = [](uint8_t leaf) {
    halvern_types::Accumulator forest;
    halvern_types::AccumulatorDiff diff;
    diff.insert(halvern_types::NodeHash::some(halvern_types::hashes::Hash{leaf}));
    forest.apply_diff(diff);
    return forest;
  };
  const auto a = forest_of(1), b = forest_of(2);
  {
    auto txn = chain.write();
    state.store_accumulator(txn, a);
    // A copy is handed over because `a` is still needed for the comparisons below.
    state.keep_stored_accumulator(txn, halvern_types::Accumulator(a));
    EXPECT_EQ(state.read_accumulator(txn).get_roots(), a.get_roots());
    state.keep_stored_accumulator(txn, halvern_types::Accumulator(a));
    // The kept forest is still `a` when the record becomes `b`. A read that trusted the kept copy
    // would return the roots of `a` here.
    state.store_accumulator(txn, b);
    EXPECT_EQ(state.read_accumulator(txn).get_roots(), b.get_roots());
    state.store_accumulator(txn, a);
    // Record and kept forest agree when the scope ends without a commit. The abort removes the
    // record, so a kept forest that outlived it would show up as non-empty roots in the next
    // transaction.
    state.keep_stored_accumulator(txn, halvern_types::Accumulator(a));
  }  // aborted
  auto txn = chain.write();
  EXPECT_TRUE(state.read_accumulator(txn).get_roots().empty());
  EXPECT_TRUE(state.get_accumulator(txn).get_roots().empty());
}

TEST_F(StateTest, ReadsByAddressAndTheGameAtTheTip) {
  const Block funding = chain.fund({1000, 2000});
  const Coin spent = coinbase_coin(funding, 0), kept = coinbase_coin(funding, 1);
  auto tx = chain.transfer(spent, 0);
  // The funding block has height 0 and this one height 1. Afterwards the 1000 output is spent and
  // the 2000 output is untouched.
  chain.connect(chain.build({}, {tx}));
  auto txn = chain.write();
  const State& state = chain.state();
  const auto utxos = state.get_utxos_by_addresses(txn, {kept.output.address, spent.output.address});
  ASSERT_EQ(utxos.size(), 1u);
  EXPECT_EQ(utxos.begin()->first, kept.outpoint);
  const auto stxos = state.get_stxos_by_addresses(txn, {spent.output.address});
  ASSERT_EQ(stxos.size(), 1u);
  EXPECT_EQ(stxos.at(spent.outpoint).inpoint,
            (halvern_types::transaction::InPoint(halvern_types::transaction::InPointRegular{tx.transaction.txid(), 0})));
  // The two are the untouched 2000 output and the new output of the transfer, worth the full 1000
  // because its fee is 0.
  EXPECT_EQ(state.get_utxos(txn).size(), 2u);

  Game game;
  game.round = 3;
  state.put_game(txn, game);
  EXPECT_EQ(state.try_get_game(txn), game);
  EXPECT_EQ(state.try_get_game_at(txn, 1), game);
  // The game was stored at the tip, height 1, and a lookup at height 0 does not fall forward to
  // it.
  EXPECT_FALSE(state.try_get_game_at(txn, 0));
}

TEST_F(StateTest, SequenceTablesEndWithTheirHighestNumber) {
  auto txn = chain.write();
  const auto& table = chain.state().dbs().deposit_blocks;
  // Counting past 255 makes the byte order of the keys matter. Stored low byte first, 255 (ff 00)
  // would sort after 299 (2b 01) in a bytewise comparison and the table would end with the wrong
  // record.
  for (uint32_t n = 0; n < 300; ++n) {
    std::array<uint8_t, 32> bytes{};
    // Two bytes of the counter keep all 300 hashes distinct; with one byte, 299 would repeat the
    // hash of 43.
    bytes[0] = static_cast<uint8_t>(n);
    bytes[1] = static_cast<uint8_t>(n >> 8);
    table.put(txn, n, EventBlock{error::MainBlockHash(bytes), n});
  }
  const auto last = table.last(txn);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->first, 299u);
  EXPECT_EQ(chain.state().get_last_deposit_block_hash(txn), last->second.main_block_hash);
  EXPECT_FALSE(chain.state().get_last_withdrawal_bundle_event_block_hash(txn));
}

TEST_F(StateTest, BundleReadsFollowTheRecordsAndTheirHistories) {
  auto txn = chain.write();
  const auto& dbs = chain.state().dbs();
  const M6id unknown{halvern_types::hashes::Hash{4}}, failed{halvern_types::hashes::Hash{5}};
  // The history reads Submitted at 2, Failed at 3 and Submitted again at 6, so the latest status
  // differs from the one in the middle.
  RollBack<WithdrawalBundleStatus> history(WithdrawalBundleStatus::Submitted, 2);
  history.push(WithdrawalBundleStatus::Failed, 3);
  history.push(WithdrawalBundleStatus::Submitted, 6);
  dbs.withdrawal_bundles.put(txn, unknown, {halvern_types::state::Unknown{}, history});
  dbs.withdrawal_bundles.put(txn, failed, {halvern_types::state::Unknown{}, history});
  dbs.pending_withdrawal_bundle.put(txn, {}, unknown);
  dbs.latest_failed_withdrawal_bundle.put(txn, {}, RollBack<M6id>(failed, 3));

  EXPECT_EQ(chain.state().try_get_withdrawal_bundle(txn, unknown)->second, WithdrawalBundleStatus::Submitted);
  // The record exists but holds no bundle contents, which is reported differently from a record
  // that is absent altogether.
  const auto error = error_of([&] { chain.state().try_get_pending_withdrawal_bundle(txn); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::PendingWithdrawalBundleUnknown);
  EXPECT_EQ(std::string(error->what()),
            "pending withdrawal bundle " + unknown.to_string() + " unknown in withdrawal_bundles");
  // The failure recorded at height 3 is still returned, although the bundle's own history has
  // moved on to Submitted at 6.
  EXPECT_EQ(chain.state().get_latest_failed_withdrawal_bundle(txn), std::pair(3u, failed));

  // A pending id without record is a storage error naming the missing key.
  dbs.withdrawal_bundles.del(txn, unknown);
  const auto missing = error_of([&] { chain.state().try_get_pending_withdrawal_bundle(txn); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), Kind::Db);
  EXPECT_TRUE(std::string(missing->what()).starts_with("Missing value from db `withdrawal_bundles`"));
}

TEST_F(StateTest, SidechainWealthCountsDepositsAndWithdrawalsAndRefusesANegativeResult) {
  auto txn = chain.write();
  const auto& dbs = chain.state().dbs();
  const Address address = chain.wallet().new_address();
  auto deposit = [](uint8_t n) {
    std::array<uint8_t, 32> bytes{};
    bytes[0] = n;
    return OutPoint(outpoint::Deposit{platform::bitcoin::OutPoint{platform::bitcoin::Txid(bytes), n}});
  };
  const M6id m6id{halvern_types::hashes::Hash{8}};
  dbs.utxos.put(txn, OutPointKey(deposit(1)), value_output(address, 1000));
  // A deposit still counts after it is spent, since spending it inside the sidechain takes no
  // value out.
  dbs.stxos.put(txn, OutPointKey(deposit(2)),
                SpentOutput{value_output(address, 500), halvern_types::transaction::InPointRegular{}});
  dbs.stxos.put(txn, OutPointKey(outpoint::Regular{}),
                SpentOutput{withdrawal_output(address, 300, 100), halvern_types::transaction::InPointWithdrawal{m6id}});
  // Deposits of 1000 and 500 less a withdrawal of 300 plus its main fee of 100 leave 1100.
  EXPECT_EQ(chain.state().sidechain_wealth(txn), 1100u);

  // Index 1 gives this output its own key, so the earlier withdrawal stays counted: 1500 - 400 -
  // 1200 is below zero and must be refused instead of wrapping.
  dbs.stxos.put(txn, OutPointKey(outpoint::Regular{{}, 1}),
                SpentOutput{withdrawal_output(address, 1200, 0), halvern_types::transaction::InPointWithdrawal{m6id}});
  const auto error = error_of([&] { chain.state().sidechain_wealth(txn); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::AmountOverflow);
  EXPECT_EQ(std::string(error->what()), "Bitcoin amount overflow");
}

TEST_F(StateTest, AStorageFailureIsDbShowingTheStorageTextOnceThenItsCause) {
  auto txn = chain.write();
  const uint8_t key = util::db::UnitKeyCodec::kByte;
  // Writing through the raw handle bypasses the codec, which leaves two bytes where a 32-byte hash
  // is expected and makes the typed read fail.
  txn.put(chain.state().dbs().tip.raw(), platform::codec::ByteView(&key, 1), platform::codec::Bytes{1, 2});
  try {
    chain.state().try_get_tip(txn);
    ADD_FAILURE() << "a short tip record was read";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Kind::Db);
    const std::string prefix = "Failed to read from db `tip` at `" + chain.state().dbs().tip.env_path().string() + "` (69)";
    EXPECT_EQ(std::string(e.what()), prefix);
    const std::string rendered = platform::render_chain(e);
    EXPECT_TRUE(rendered.starts_with(prefix + ": ")) << rendered;
    // The search starts at position 1 to pass over the expected occurrence at the start, so a hit
    // means the text was repeated in the cause.
    EXPECT_EQ(rendered.find(prefix, 1), std::string::npos) << rendered;
  }
}

// The run time outlives the chain state, whose last handle ends the stream.
class WatchTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order of declaration, so this must stay above `chain`.
  boost::asio::io_context ctx;
  TestChain chain;
};

TEST_F(WatchTest, YieldsAtOnceThenOncePerBatchOfTipWrites) {
  int items = 0;
  // The receiver and the counter are parameters, not captures: parameters live in the coroutine
  // frame, while the lambda object is gone once this statement ends.
  auto consumer = platform::async::spawn(
      ctx.get_executor(), [](platform::async::WatchReceiver rx, int& items) -> boost::asio::awaitable<void> {
        while (co_await rx.next()) ++items;
      }(chain.state().watch(), items));
  platform::async::run_until_idle(ctx);
  EXPECT_EQ(items, 1);

  // Three committed tip writes before the consumer runs again: one item.
  for (int i = 0; i < 3; ++i) chain.fund({1000});
  platform::async::run_until_idle(ctx);
  EXPECT_EQ(items, 2);

  // A commit that leaves the tip alone: nothing.
  {
    auto txn = chain.write();
    chain.state().put_game(txn, Game{});
    txn.commit();
  }
  platform::async::run_until_idle(ctx);
  EXPECT_EQ(items, 2);

  // A switch over several blocks in one transaction: one item.
  {
    auto txn = chain.write();
    for (int i = 0; i < 2; ++i) {
      // The block is built in the open write transaction so that the second one sees the first as
      // its tip; `chain.build` would read only committed data. Salts from 100 on stay clear of the
      // chain's own counter, which is at 3.
      const Block block = build_block(chain.state(), txn, {}, {}, 100 + i);
      chain.state().apply_block(txn, kBatchKey, block.header, block.body);
    }
    txn.commit();
  }
  platform::async::run_until_idle(ctx);
  EXPECT_EQ(items, 3);
}

}  // namespace
}  // namespace halvern::state
