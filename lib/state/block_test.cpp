/*
 * Drives the block checks and the connection through a `TestChain`, comparing error kinds and
 * whole-database snapshots. Tables of named cases each build a block on a fresh chain: one table
 * pins which rule refuses a block first, the other feeds accepted blocks to the connect and
 * disconnect tests. A block is judged by the prevalidate call, whose result goes to the
 * connection; the single-pass connect serves as the reference for what must be written. Snapshots
 * are taken inside the transaction that wrote, and many write transactions are left uncommitted so
 * that the next run starts from the same stored state.
 */
#include "lib/state/block.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/state/test_support.hpp"

namespace halvern::state::block {
namespace {

using namespace halvern::state::testing;
using Kind = Error::Kind;

// The heights sit on both sides of each boundary: 4319 is still epoch 0 and 4320 the first of
// epoch 1, where 42800 × 1.04 = 44512 and 8388608 × 1.04 = 8724152.32, floored to 8724152. 518399
// is the last height of epoch 119. `UINT32_MAX` shows that the fixed values hold to the end of the
// height range.
TEST(BlockLimitsTest, FollowTheGrowthFormulaUpToItsLastEpochThenStayFixed) {
  struct Case {
    uint32_t height;
    uint64_t sigops, size;
  };
  const Case cases[] = {
      {0, 42800, 8388608},              {4319, 42800, 8388608},
      {4320, 44512, 8724152},           {6 * 4320, 54155, 10614265},
      {518399, 4554190, 892600810},     {518400, 4750800, 931135488},
      {UINT32_MAX, 4750800, 931135488},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sigops_limit(c.height), c.sigops) << c.height;
    EXPECT_EQ(body_size_limit(c.height), c.size) << c.height;
  }
}

// A block to judge, with what the game passes along with it.
struct Attempt {
  Block block;
  // Handed to the check separately from the block, so a row can make them disagree with the
  // coinbase outputs.
  std::vector<Output> payouts;
  bool game_deposits_active = false;
};

// Each row starts from a fresh chain state; `make` sets it up and returns the block under test.
struct FailureCase {
  std::string name;
  // Compared directly with the kind found, which also stays empty when nothing is thrown.
  std::optional<Kind> expected;  // none: the block passes
  // Whatever this writes to the chain must be committed before it returns, because the test opens
  // its own read transaction afterwards.
  std::function<Attempt(TestChain&)> make;
};

// `a` with transaction `i` proving the funding block's second output instead of its own input.
Attempt with_proof_of_other(TestChain& chain, const Block& funding, Attempt a, size_t i) {
  auto txn = chain.read();
  const Coin other = coinbase_coin(funding, 1);
  a.block.body.transactions[i].proof =
      chain.state().get_accumulator(txn).prove(std::vector{leaf_of(other.outpoint, other.output)});
  return a;
}

// Rows that break two rules at once pin the order of the checks: the expected kind is that of the
// earlier rule. A row meant for one rule has to satisfy all the rules before it, which is why
// values, keys and proofs are kept consistent elsewhere in the block.
std::vector<FailureCase> failure_cases() {
  // Spends the 1000 output and leaves the 2000 one alone. With a fee of 5 the transaction pays out
  // 995, and the coinbase may then claim up to 5.
  const auto one_input_fee = [](TestChain& chain, uint64_t fee) {
    const Block funding = chain.fund({1000, 2000});
    return chain.transfer(coinbase_coin(funding, 0), fee);
  };
  return {
      {"parent not the tip", Kind::InvalidHeader,
       [](TestChain& chain) {
         // Gives the chain a tip, so the wrong parent is compared with a stored hash; the next row
         // covers a chain that has none.
         chain.fund({1000});
         Attempt a{chain.build({}, {}), {}, false};
         a.block.header.prev_side_hash = halvern_types::hashes::BlockHash(halvern_types::hashes::Hash{9});
         return a;
       }},
      {"first block with a parent", Kind::InvalidHeader,
       [](TestChain& chain) {
         Attempt a{chain.build({}, {}), {}, false};
         a.block.header.prev_side_hash = halvern_types::hashes::BlockHash(halvern_types::hashes::Hash{9});
         return a;
       }},
      {"authorizations at the limit pass the count (the signature check refuses them)", Kind::Authorization,
       [](TestChain& chain) {
         Attempt a{chain.build({}, {}), {}, false};
         // Without funding the block is at height 0, where the limit is 42800. The header was
         // built before the resize, yet the merkle root rule, which comes before the signatures,
         // does not fail: the authorizations are not part of that root.
         a.block.body.authorizations.resize(sigops_limit(0));
         return a;
       }},
      {"authorizations one above the limit, merkle root also wrong", Kind::TooManySigops,
       [](TestChain& chain) {
         Attempt a{chain.build({}, {}), {}, false};
         // 42801 authorizations at height 0. The cleared merkle root would fail too, but the
         // limits are checked first.
         a.block.body.authorizations.resize(sigops_limit(0) + 1);
         a.block.header.merkle_root = {};
         return a;
       }},
      {"game deposit in the coinbase while deposits are active", Kind::GameDepositInCoinbase,
       [](TestChain& chain) {
         // Deposits are active here, so the refusal depends on the output's place in the coinbase
         // alone.
         return Attempt{chain.build({game_deposit_output(5)}, {}), {}, true};
       }},
      {"game deposit while deposits are inactive", Kind::GameDepositsNotActive,
       [](TestChain& chain) {
         const Block funding = chain.fund({1000});
         auto tx = chain.wallet().spend({coinbase_coin(funding, 0)}, {game_deposit_output(1000)});
         return Attempt{chain.build({}, {tx}), {}, false};
       }},
      {"game deposit while deposits are active", std::nullopt,
       [](TestChain& chain) {
         const Block funding = chain.fund({1000});
         // 1000 in and 400 + 500 out leave a fee of 100, which the coinbase below claims in full.
         auto tx = chain.wallet().spend({coinbase_coin(funding, 0)},
                                        {value_output(chain.wallet().new_address(), 400), game_deposit_output(500)});
         return Attempt{chain.build({value_output(chain.wallet().new_address(), 100)}, {tx}), {}, true};
       }},
      {"body one byte above the size limit", Kind::BodyTooLarge,
       [](TestChain& chain) {
         Attempt a{chain.build({}, {}), {}, false};
         const uint64_t size = platform::record::canonical_size(a.block.body);
         // Fills the body up to the limit and one byte beyond: a body of s bytes gets 8388608 - s
         // + 1 memo bytes and ends at 8388609. This counts on the memo being empty at first and on
         // each memo byte adding exactly one byte to the canonical size.
         a.block.body.coinbase.memo.resize(body_size_limit(0) - size + 1);
         return a;
       }},
      {"input of an unknown output", Kind::NoUtxo,
       [](TestChain& chain) {
         const Coin ghost{outpoint::Regular{halvern_types::hashes::Txid(halvern_types::hashes::Hash{3}), 0},
                          value_output(chain.wallet().new_address(), 10)};
         return Attempt{chain.build({}, {chain.transfer(ghost, 0)}), {}, false};
       }},
      {"spend of an output created earlier in the same block", Kind::NoUtxo,
       [one_input_fee](TestChain& chain) {
         auto first = one_input_fee(chain, 0);
         // Inputs are looked up in the stored `utxos`, which the check never writes, so an output
         // of `first` does not exist yet for `second`. A chained spend has to wait for a later
         // block.
         auto second = chain.transfer(output_coin(first, 0), 0);
         return Attempt{chain.build({}, {first, second}), {}, false};
       }},
      {"proof of another output", Kind::UtreexoProofFailed,
       [](TestChain& chain) {
         const Block funding = chain.fund({1000, 2000});
         Attempt a{chain.build({}, {chain.transfer(coinbase_coin(funding, 0), 0)}), {}, false};
         return with_proof_of_other(chain, funding, std::move(a), 0);
       }},
      // The forest is decoded while the spent outputs are read: what fails meanwhile still yields
      // to the earlier rules.
      {"undecodable stored forest, input of an unknown output", Kind::Db,
       [](TestChain& chain) {
         // The funding block also makes sure that a forest record exists, which the cursor below
         // needs to find.
         chain.fund({1000});
         const Coin ghost{outpoint::Regular{halvern_types::hashes::Txid(halvern_types::hashes::Hash{3}), 0},
                          value_output(chain.wallet().new_address(), 10)};
         // Built before the forest is overwritten, so that building the block still works on a
         // readable one.
         Attempt a{chain.build({}, {chain.transfer(ghost, 0)}), {}, false};
         auto txn = chain.write();
         const auto& forest = chain.state().dbs().utreexo_accumulator.raw();
         const auto stored = txn.cursor(forest).first();
         // Copied out of the cursor's view, because memory returned by LMDB is valid only until
         // the next write in the transaction.
         const platform::codec::Bytes key(stored->first.begin(), stored->first.end());
         const uint8_t one_byte_of_forest[] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
         txn.put(forest, key, one_byte_of_forest);
         // Committed, since the check runs in a later read transaction. `Db` is expected although
         // the input is unknown as well: the forest's decoding error ranks before the input
         // lookups, whichever of the two finishes first.
         txn.commit();
         return a;
       }},
      // So is the signature check, started once the limits hold.
      {"input of an unknown output, signature over another transaction", Kind::NoUtxo,
       [](TestChain& chain) {
         chain.fund({1000});
         const Coin ghost{outpoint::Regular{halvern_types::hashes::Txid(halvern_types::hashes::Hash{3}), 0},
                          value_output(chain.wallet().new_address(), 10)};
         auto tx = chain.transfer(ghost, 0);
         // Changed after signing, so the signature no longer matches. The signature batch may
         // notice this early, but its failure is held back until the input lookups have had their
         // turn.
         tx.transaction.outputs[0].address = chain.wallet().new_address();
         return Attempt{chain.build({}, {tx}), {}, false};
       }},
      {"proof of another output, then an input of an unknown output", Kind::UtreexoProofFailed,
       [](TestChain& chain) {
         const Block funding = chain.fund({1000, 2000});
         const Coin ghost{outpoint::Regular{halvern_types::hashes::Txid(halvern_types::hashes::Hash{3}), 0},
                          value_output(chain.wallet().new_address(), 10)};
         // The first transaction has the wrong proof and the second the unknown input.
         // `UtreexoProofFailed` shows that lookup and proof are handled transaction by
         // transaction; looking up all inputs first would give `NoUtxo`.
         Attempt a{chain.build({}, {chain.transfer(coinbase_coin(funding, 0), 0), chain.transfer(ghost, 0)}), {},
                   false};
         return with_proof_of_other(chain, funding, std::move(a), 0);
       }},
      {"value out above value in, with a proof of another output", Kind::UtreexoProofFailed,
       [](TestChain& chain) {
         const Block funding = chain.fund({1000, 2000});
         // 1001 out of 1000 in: within one transaction the proof is checked before the values.
         auto tx = chain.wallet().spend({coinbase_coin(funding, 0)}, {value_output(chain.wallet().new_address(), 1001)});
         Attempt a{chain.build({}, {tx}), {}, false};
         return with_proof_of_other(chain, funding, std::move(a), 0);
       }},
      {"double spend in two transactions, the second with a bad proof", Kind::UtreexoProofFailed,
       [](TestChain& chain) {
         const Block funding = chain.fund({1000, 2000});
         const Coin coin = coinbase_coin(funding, 0);
         // The fees 0 and 1 keep the two transactions distinct although they spend the same coin.
         // The double spend rule runs after all the proofs, so the bad proof of the second
         // transaction is reported first.
         Attempt a{chain.build({}, {chain.transfer(coin, 0), chain.transfer(coin, 1)}), {}, false};
         return with_proof_of_other(chain, funding, std::move(a), 1);
       }},
      {"double spend in two transactions", Kind::UtxoDoubleSpent,
       [](TestChain& chain) {
         const Block funding = chain.fund({1000});
         const Coin coin = coinbase_coin(funding, 0);
         // Each transaction is valid alone, because the coin is still in the stored `utxos` for
         // both. Only the rule that looks across the whole body can refuse them.
         return Attempt{chain.build({}, {chain.transfer(coin, 0), chain.transfer(coin, 1)}), {}, false};
       }},
      // Within one transaction the proof check comes first, and a proof names a leaf only once.
      {"double spend in one transaction", Kind::Utreexo,
       [](TestChain& chain) {
         const Block funding = chain.fund({1000});
         const Coin coin = coinbase_coin(funding, 0);
         // Counting the coin twice gives 1000 + 1000 in, so the 2000 out would balance and the
         // value rule is not what stops this block.
         auto tx = chain.wallet().spend({coin, coin}, {value_output(chain.wallet().new_address(), 2000)});
         Attempt a{chain.build({}, {tx}), {}, false};
         // The forest proves the leaf once; the proof names its position twice.
         auto txn = chain.read();
         auto& proof = a.block.body.transactions[0].proof;
         proof = chain.state().get_accumulator(txn).prove(std::vector{leaf_of(coin.outpoint, coin.output)});
         // Makes the number of targets match the two inputs. The repeated position is refused as
         // `Utreexo`, a different kind from the `UtreexoProofFailed` of a sound proof that does
         // not fit.
         proof.targets.push_back(proof.targets[0]);
         return a;
       }},
      {"value out above value in", Kind::NotEnoughValueIn,
       [](TestChain& chain) {
         const Block funding = chain.fund({1000});
         auto tx = chain.wallet().spend({coinbase_coin(funding, 0)}, {value_output(chain.wallet().new_address(), 1001)});
         return Attempt{chain.build({}, {tx}), {}, false};
       }},
      {"merkle root of another body", Kind::InvalidBody,
       [one_input_fee](TestChain& chain) {
         Attempt a{chain.build({}, {one_input_fee(chain, 5)}), {}, false};
         // Cleared after building, so the rest of the header still fits the body. The unclaimed
         // fee of 5 breaks no rule: a coinbase may be worth less than the fees.
         a.block.header.merkle_root = {};
         return a;
       }},
      {"payouts not at the end of the coinbase", Kind::GamePayoutsMismatch,
       [one_input_fee](TestChain& chain) {
         const Output payout = value_output(chain.wallet().new_address(), 70);
         auto tx = one_input_fee(chain, 5);
         // The total is right, 70 + 5 for a payout of 70 and a fee of 5. Only the order is wrong,
         // since the payout has to come last.
         return Attempt{chain.build({payout, value_output(chain.wallet().new_address(), 5)}, {tx}), {payout}, false};
       }},
      {"coinbase worth exactly fees and payouts", std::nullopt,
       [one_input_fee](TestChain& chain) {
         const Output payout = value_output(chain.wallet().new_address(), 70);
         auto tx = one_input_fee(chain, 5);
         // The upper bound is reached and allowed: 5 + 70 in the coinbase against a fee of 5 and
         // payouts of 70.
         return Attempt{chain.build({value_output(chain.wallet().new_address(), 5), payout}, {tx}), {payout}, false};
       }},
      {"coinbase worth one more than fees and payouts", Kind::NotEnoughFees,
       [one_input_fee](TestChain& chain) {
         const Output payout = value_output(chain.wallet().new_address(), 70);
         auto tx = one_input_fee(chain, 5);
         // 6 + 70 = 76 against the 75 that fees and payouts cover.
         return Attempt{chain.build({value_output(chain.wallet().new_address(), 6), payout}, {tx}), {payout}, false};
       }},
      {"key of another address", Kind::WrongPubKeyForAddress,
       [one_input_fee](TestChain& chain) {
         auto tx = one_input_fee(chain, 0);
         // Signs again with the key of an address that does not own the spent coin. The keys are
         // compared with the spent outputs before the signatures count.
         chain.wallet().sign(tx, {chain.wallet().new_address()});
         return Attempt{chain.build({}, {tx}), {}, false};
       }},
      {"signature over another transaction", Kind::Authorization,
       [one_input_fee](TestChain& chain) {
         auto tx = one_input_fee(chain, 0);
         // The spending key still fits the coin, so the key rule passes and the signature rule is
         // reached. The block is built after the change, which keeps its merkle root right.
         tx.transaction.outputs[0].address = chain.wallet().new_address();
         return Attempt{chain.build({}, {tx}), {}, false};
       }},
      {"a transaction without inputs and authorizations", std::nullopt,
       [](TestChain& chain) {
         chain.fund({1000});
         // Nothing in and nothing out balances, and with no inputs there is neither a proof to
         // fail nor an authorization to miss.
         return Attempt{chain.build({}, {Authorized<Transaction>{}}), {}, false};
       }},
      {"header roots of another accumulator", Kind::UtreexoRootsMismatch,
       [one_input_fee](TestChain& chain) {
         Attempt a{chain.build({}, {one_input_fee(chain, 0)}), {}, false};
         // One root too many. The roots are compared last, so everything else in this block has to
         // pass for this kind to appear.
         a.block.header.roots.push_back(halvern_types::NodeHash::some(halvern_types::hashes::Hash{1}));
         return a;
       }},
      {"empty body on the funded chain", std::nullopt,
       [](TestChain& chain) {
         chain.fund({1000});
         return Attempt{chain.build({}, {}), {}, false};
       }},
  };
}

TEST(PrevalidateTest, RulesApplyInOrderAndTheFirstFailureWins) {
  for (const FailureCase& c : failure_cases()) {
    SCOPED_TRACE(c.name);
    TestChain chain;
    const Attempt a = c.make(chain);
    // Opened after `make`, so that it sees everything the row committed.
    auto txn = chain.read();
    const auto before = snapshot(chain.state(), txn);
    std::optional<Kind> found;
    try {
      chain.state().prevalidate_block_with_payouts(txn, kBatchKey, a.block.header, a.block.body, a.payouts,
                                                   a.game_deposits_active);
    } catch (const Error& e) {
      found = e.kind();
      // Prints the whole error chain only for an unexpected failure; the comparison below then
      // marks the row as failed in either direction, including a block that passes when it should
      // not.
      if (!c.expected || *c.expected != e.kind()) ADD_FAILURE() << "error: " << platform::render_chain(e);
    }
    EXPECT_EQ(found, c.expected);
    EXPECT_EQ(snapshot(chain.state(), txn), before);
  }
}

TEST(ValidateTest, RefusesGameDepositsAndAgreesWithPrevalidateOnFees) {
  TestChain chain;
  const Block funding = chain.fund({1000, 2000});
  auto tx = chain.transfer(coinbase_coin(funding, 0), 7);
  const Block block = chain.build({value_output(chain.wallet().new_address(), 7)}, {tx});
  auto txn = chain.read();
  // 1000 in and 993 out give the fee of 7, which the coinbase claims exactly.
  const auto [fees, root] = chain.state().validate_block(txn, kBatchKey, block.header, block.body);
  EXPECT_EQ(fees, 7u);
  EXPECT_EQ(root, block.header.merkle_root);
  EXPECT_EQ(chain.state().prevalidate_block(txn, kBatchKey, block.header, block.body).total_fees, 7u);

  // The second funding output is still unspent, because the first block was only checked and never
  // connected.
  auto deposit = chain.wallet().spend({coinbase_coin(funding, 1)}, {game_deposit_output(2000)});
  const Block with_deposit = chain.build({}, {deposit});
  const auto error = error_of([&] { chain.state().validate_block(txn, kBatchKey, with_deposit.header, with_deposit.body); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::GameDepositsNotActive);
}

// --- Connecting and disconnecting ---

// The block under test, built on a chain that `make` prepared.
struct Scenario {
  std::string name;
  std::function<Attempt(TestChain&)> make;
};

// The names matter: the single-pass test skips rows by the prefixes "game deposit", "first block"
// and "coinbase". A new row with deposits or payouts needs one of them, and a row without should
// avoid them, or it silently drops out of that test.
std::vector<Scenario> scenarios() {
  return {
      {"first block paying game payouts",
       [](TestChain& chain) {
         // No funding, so this is the block at height 0, and its coinbase is worth 10 + 20 with no
         // fees at all: payouts alone cover it.
         const std::vector<Output> payouts = {value_output(chain.wallet().new_address(), 10),
                                              value_output(chain.wallet().new_address(), 20)};
         return Attempt{chain.build(payouts, {}), payouts, false};
       }},
      {"empty body", [](TestChain& chain) {
         chain.fund({1000});
         return Attempt{chain.build({}, {}), {}, false};
       }},
      {"transfer with its fee claimed by the coinbase",
       [](TestChain& chain) {
         const Block funding = chain.fund({1000, 2000});
         // 3000 in and 2500 + 490 out leave the 10 that the coinbase takes. Two inputs in one
         // transaction mean two removals and two insertions to undo.
         auto tx = chain.wallet().spend({coinbase_coin(funding, 0), coinbase_coin(funding, 1)},
                                        {value_output(chain.wallet().new_address(), 2500),
                                         value_output(chain.wallet().new_address(), 490)});
         return Attempt{chain.build({value_output(chain.wallet().new_address(), 10)}, {tx}), {}, false};
       }},
      {"spend of an output created by an earlier block",
       [](TestChain& chain) {
         const Block funding = chain.fund({1000});
         auto first = chain.transfer(coinbase_coin(funding, 0), 0);
         // The connected block makes `first` part of the stored state, so the tested block spends
         // an output of an ordinary transaction instead of one from a coinbase.
         chain.connect(chain.build({}, {first}));
         return Attempt{chain.build({}, {chain.transfer(output_coin(first, 0), 3)}), {}, false};
       }},
      {"withdrawal",
       [](TestChain& chain) {
         const Block funding = chain.fund({1000});
         auto tx = chain.wallet().spend({coinbase_coin(funding, 0)},
                                        {withdrawal_output(chain.wallet().new_address(), 800, 150)});
         return Attempt{chain.build({}, {tx}), {}, false};
       }},
      {"game deposit beside a plain output",
       [](TestChain& chain) {
         const Block funding = chain.fund({1000});
         // 300 + 700 use up the whole 1000, so the fee is 0 and the empty coinbase claims nothing.
         auto tx = chain.wallet().spend({coinbase_coin(funding, 0)},
                                        {game_deposit_output(300), value_output(chain.wallet().new_address(), 700)});
         return Attempt{chain.build({}, {tx}), {}, true};
       }},
      {"coinbase with fees and payouts, two transactions",
       [](TestChain& chain) {
         const Block funding = chain.fund({1000, 2000});
         const Output payout = value_output(chain.wallet().new_address(), 50);
         auto a = chain.transfer(coinbase_coin(funding, 0), 4);
         auto b = chain.transfer(coinbase_coin(funding, 1), 6);
         // The fees 4 and 6 add up to the 10 in front of the payout of 50.
         return Attempt{chain.build({value_output(chain.wallet().new_address(), 10), payout}, {a, b}), {payout}, false};
       }},
  };
}

// Whether the accumulator holds `leaf` as a leaf it can prove.
bool proves(const Accumulator& accumulator, const halvern_types::NodeHash& leaf) {
  // Proving a leaf the forest does not hold may throw instead of giving a proof that fails, so
  // both outcomes count as not held.
  try {
    const std::vector<halvern_types::NodeHash> leaves = {leaf};
    return accumulator.verify(accumulator.prove(leaves), leaves);
  } catch (const std::exception&) {
    return false;
  }
}

TEST(ConnectDisconnectTest, DisconnectRestoresEveryDatabaseAsItWas) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    TestChain chain;
    const Attempt a = s.make(chain);
    // The lambda ends the read transaction before the block is connected; only the copied snapshot
    // outlives it.
    auto before = [&] {
      auto txn = chain.read();
      return snapshot(chain.state(), txn);
    }();
    chain.connect(a.block, a.payouts, a.game_deposits_active);
    {
      auto txn = chain.write();
      // The disconnection does not touch the game, so the test puts it back itself. The comparison
      // below needs the same game that `before` recorded.
      chain.state().put_game(txn, Game{});
      txn.commit();
    }
    {
      auto txn = chain.write();
      chain.state().disconnect_tip(txn, a.block.header, a.block.body);
      txn.commit();
    }
    auto txn = chain.read();
    auto after = snapshot(chain.state(), txn);
    // The forest keeps the shape its additions gave it (the node puts back the archive's
    // accumulator); what must hold is that it holds exactly the unspent outputs again.
    after.erase("utreexo_accumulator");
    before.erase("utreexo_accumulator");
    EXPECT_EQ(after, before);
    const Accumulator accumulator = chain.state().get_accumulator(txn);
    // Together with the loop after it this replaces the comparison of the stored bytes: every
    // unspent output is provable again, and none of the outputs the block had created is.
    for (const auto& [point, output] : chain.state().get_utxos(txn))
      EXPECT_TRUE(proves(accumulator, leaf_of(point, output)));
    // The coinbase outputs are keyed by a txid computed from the header, so the header of this
    // very block is needed to find their leaves.
    const auto created = Body::get_outputs(a.block.header.compute_coinbase_txid(), a.block.body.coinbase,
                                           a.block.body.transactions);
    for (const auto& [point, output] : created)
      EXPECT_FALSE(proves(accumulator, leaf_of(point, output)));
  }
}

TEST(ConnectDisconnectTest, SinglePassConnectWritesWhatTheCheckedPathWrites) {
  for (const Scenario& s : scenarios()) {
    // "transfer with its fee claimed by the coinbase" does not start with any of these prefixes
    // and stays in, as do the empty body, the later spend and the withdrawal.
    if (s.name.starts_with("game deposit") || s.name.starts_with("first block") || s.name.starts_with("coinbase"))
      continue;  // the single pass refuses game deposits and knows no payouts
    SCOPED_TRACE(s.name);
    TestChain chain;
    const Attempt a = s.make(chain);
    Snapshot checked, single;
    {
      auto txn = chain.write();
      auto prevalidated = chain.state().prevalidate_block(txn, kBatchKey, a.block.header, a.block.body);
      EXPECT_EQ(chain.state().connect_prevalidated_block(txn, a.block.header, a.block.body, std::move(prevalidated)),
                a.block.header.merkle_root);
      // Taken before the abort, which drops the writes so that the single pass below starts from
      // the same stored state.
      checked = snapshot(chain.state(), txn);
      txn.abort();
    }
    {
      auto txn = chain.write();
      EXPECT_EQ(chain.state().connect_block(txn, a.block.header, a.block.body), a.block.header.merkle_root);
      single = snapshot(chain.state(), txn);
      txn.abort();
    }
    EXPECT_EQ(single, checked);
  }
}

TEST(ConnectDisconnectTest, ConnectingTheFirstBlockStoresHeightZeroAndDisconnectingEmptiesTheTip) {
  TestChain chain;
  const Block funding = chain.fund({1000});
  auto txn = chain.write();
  // The height is optional, and an empty one does not equal 0, so this tells a stored height of 0
  // from no height at all.
  EXPECT_EQ(chain.state().try_get_height(txn), 0u);
  EXPECT_EQ(chain.state().try_get_tip(txn), funding.header.hash());
  // Works on the transaction's own view and is never committed. Without a parent to go back to,
  // tip and height are deleted instead of rewritten.
  chain.state().disconnect_tip(txn, funding.header, funding.body);
  EXPECT_FALSE(chain.state().try_get_tip(txn));
  EXPECT_FALSE(chain.state().try_get_height(txn));
  EXPECT_TRUE(chain.state().get_utxos(txn).empty());
}

TEST(ConnectDisconnectTest, RefusesBlocksThatDoNotFitTheTip) {
  TestChain chain;
  const Block first = chain.build({}, {});
  {
    // In its own scope, because LMDB allows one write transaction at a time and the funding below
    // needs to write.
    auto txn = chain.write();
    const auto error = error_of([&] { chain.state().disconnect_tip(txn, first.header, first.body); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::NoTip);
  }
  const Block funding = chain.fund({1000});
  // A child of the tip that is never connected: it would fit as the next block, but it is not the
  // one that can be undone.
  const Block next = chain.build({}, {});
  auto txn = chain.write();
  const auto not_tip = error_of([&] { chain.state().disconnect_tip(txn, next.header, next.body); });
  ASSERT_TRUE(not_tip);
  EXPECT_EQ(not_tip->kind(), Kind::InvalidHeader);
  EXPECT_EQ(std::string(not_tip->what()),
            "invalid header: expected block hash " + funding.header.hash().to_string() + ", but computed " +
                next.header.hash().to_string());

  // A prevalidated block of another header: refused before anything is written.
  const auto before = snapshot(chain.state(), txn);
  auto prevalidated = chain.state().prevalidate_block(txn, kBatchKey, next.header, next.body);
  // Keeps the parent, so the tip check passes and the differing merkle root is what gets compared
  // with the prevalidated one.
  Header other = next.header;
  other.merkle_root = {};
  const auto wrong_body =
      error_of([&] { chain.state().connect_prevalidated_block(txn, other, next.body, std::move(prevalidated)); });
  ASSERT_TRUE(wrong_body);
  EXPECT_EQ(wrong_body->kind(), Kind::InvalidBody);
  EXPECT_EQ(snapshot(chain.state(), txn), before);
}

// The forest and spent outputs the checks found stand in for the stored ones only while their
// databases are unchanged in the checking transaction: after any other change, or when checked
// in another transaction, the connection works on what is stored, as the single pass does.
TEST(ConnectDisconnectTest, CheckedForestAndOutputsAreUsedOnlyWhileTheirDatabasesStand) {
  struct Case {
    std::string name;
    bool checked_in_read_transaction;
    std::function<void(const State&, WriteTxn&, const Block& funding)> change;
  };
  // Adds a leaf that the checked forest does not know. Storing that forest anyway would lose the
  // leaf, and the final snapshot would differ from the single pass.
  const auto add_leaf = [](const State& state, WriteTxn& txn, const Block&) {
    Accumulator accumulator = state.get_accumulator(txn);
    halvern_types::AccumulatorDiff diff;
    diff.insert(halvern_types::NodeHash::some(halvern_types::hashes::Hash{0x77}));
    accumulator.apply_diff(diff);
    state.dbs().utreexo_accumulator.put(txn, util::db::UnitKey{}, accumulator);
  };
  const Case cases[] = {
      {"nothing changed", false, [](const State&, WriteTxn&, const Block&) {}},
      {"accumulator rewritten", false, add_leaf},
      {"accumulator rewritten after a check in another transaction", true, add_leaf},
      {"spent output rewritten", false,
       [](const State& state, WriteTxn& txn, const Block& funding) {
         // Same value, so that the fees and the merkle root stay; another owner.
         const Coin coin = coinbase_coin(funding, 0);
         // Using the output found by the check would carry the old owner into `stxos`, whereas the
         // single pass reads the new one.
         Output changed = coin.output;
         changed.address = Address{};
         state.dbs().utxos.put(txn, OutPointKey(coin.outpoint), changed);
       }},
      {"another output added", false,
       [](const State& state, WriteTxn& txn, const Block&) {
         // Touches none of the spent outputs, but the mark belongs to the whole database and moves
         // with any write. Reading the outputs again must then give the same result as using those
         // already found.
         state.dbs().utxos.put(txn, OutPointKey(outpoint::Regular{halvern_types::hashes::Txid({0x42}), 0}),
                               value_output(Address{}, 1));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestChain chain;
    const Block funding = chain.fund({1000, 2000});
    const auto tx = chain.transfer(coinbase_coin(funding, 0), 5);
    // Both funding outputs are spent, so the reuse is tried with more than one transaction.
    const auto other = chain.transfer(coinbase_coin(funding, 1), 0);
    const Block block = chain.build({value_output(chain.wallet().new_address(), 5)}, {tx, other});
    Snapshot expected;
    {
      // Not committed, so the change and the block are gone once this scope ends. The second run
      // repeats the change on the same starting state.
      auto txn = chain.write();
      c.change(chain.state(), txn, funding);
      chain.state().connect_block(txn, block.header, block.body);
      expected = snapshot(chain.state(), txn);
    }
    std::optional<PrevalidatedBlock> prevalidated;
    if (c.checked_in_read_transaction) {
      // Ends before the write transaction starts. Marks taken here say nothing about that later
      // transaction, even if their numbers happen to agree.
      auto read = chain.read();
      prevalidated = chain.state().prevalidate_block(read, kBatchKey, block.header, block.body);
    }
    auto txn = chain.write();
    if (!prevalidated) prevalidated = chain.state().prevalidate_block(txn, kBatchKey, block.header, block.body);
    // Comes after the check and before the connection, which is the gap in which the checked
    // values can go stale.
    c.change(chain.state(), txn, funding);
    chain.state().connect_prevalidated_block(txn, block.header, block.body, std::move(*prevalidated));
    EXPECT_EQ(snapshot(chain.state(), txn), expected);
  }
}

// A failed check leaves nothing behind: the stored forest is untouched, and the next block
// checked and connected in the same transaction writes what it writes on its own.
TEST(ConnectDisconnectTest, FailedCheckLeavesTheStoredForestUntouched) {
  TestChain chain;
  const Block funding = chain.fund({1000, 2000});
  const auto tx = chain.transfer(coinbase_coin(funding, 0), 0);
  const Block block = chain.build({}, {tx});
  Block wrong_roots = block;
  // The roots are compared last, when the check has already computed the forest with the block
  // applied. Failing there shows that this updated forest stays in memory and never reaches the
  // database.
  wrong_roots.header.roots.pop_back();
  Snapshot expected;
  {
    // The reference run checks and connects the good block alone and is dropped uncommitted.
    auto txn = chain.write();
    chain.state().apply_block(txn, kBatchKey, block.header, block.body);
    expected = snapshot(chain.state(), txn);
  }
  auto txn = chain.write();
  const auto before = snapshot(chain.state(), txn);
  const auto error =
      error_of([&] { chain.state().prevalidate_block(txn, kBatchKey, wrong_roots.header, wrong_roots.body); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::UtreexoRootsMismatch);
  EXPECT_EQ(snapshot(chain.state(), txn), before);
  chain.state().apply_block(txn, kBatchKey, block.header, block.body);
  EXPECT_EQ(snapshot(chain.state(), txn), expected);
}

// Two blocks checked on the same tip: once one is connected, the other no longer fits.
TEST(ConnectDisconnectTest, ConnectingAfterAnotherBlockWasConnectedIsRefused) {
  TestChain chain;
  const Block funding = chain.fund({1000, 2000});
  const Block first = chain.build({}, {chain.transfer(coinbase_coin(funding, 0), 0)});
  // Spends a different coin than `first`, so nothing but the shared parent stands between the two
  // blocks.
  const Block second = chain.build({}, {chain.transfer(coinbase_coin(funding, 1), 0)});
  auto txn = chain.write();
  auto checked_first = chain.state().prevalidate_block(txn, kBatchKey, first.header, first.body);
  auto checked_second = chain.state().prevalidate_block(txn, kBatchKey, second.header, second.body);
  chain.state().connect_prevalidated_block(txn, first.header, first.body, std::move(checked_first));
  const auto after_first = snapshot(chain.state(), txn);
  // The tip is now `first`, while the header of `second` still names the funding block. The
  // unchanged snapshot shows that the parent is compared before anything is written.
  const auto error = error_of(
      [&] { chain.state().connect_prevalidated_block(txn, second.header, second.body, std::move(checked_second)); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::InvalidHeader);
  EXPECT_EQ(snapshot(chain.state(), txn), after_first);
}

TEST(ConnectDisconnectTest, SinglePassConnectRefusesASecondSpendInTheBlock) {
  TestChain chain;
  const Block funding = chain.fund({1000});
  auto tx = chain.transfer(coinbase_coin(funding, 0), 0);
  auto again = chain.transfer(coinbase_coin(funding, 0), 1);
  const Block block = chain.build({}, {tx, again});
  auto txn = chain.write();
  const auto error = error_of([&] { chain.state().connect_block(txn, block.header, block.body); });
  ASSERT_TRUE(error);
  // `NoUtxo` and not the `UtxoDoubleSpent` of the full check: the single pass removes each spent
  // output as it goes, so the second transaction no longer finds the coin.
  EXPECT_EQ(error->kind(), Kind::NoUtxo);
}

}  // namespace
}  // namespace halvern::state::block
