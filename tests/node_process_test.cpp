// The node facade against the simulated L1 started as a separate process: construction over a
// data directory, the reads on an empty and a growing chain, local transactions, block
// submission through the test block builder, invalidation, and what dropping the node stops.
// Every wait is bounded; all traffic is on loopback.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <mutex>

#include "lib/node/node.hpp"
#include "lib/state/test_support.hpp"
#include "platform/async/time.hpp"
#include "platform/lmdb/test_support.hpp"
#include "platform/log/log.hpp"
#include "tests/support/block_builder.hpp"
#include "tests/support/captured_log.hpp"

namespace halvern::node {
namespace {

using namespace std::chrono_literals;
using halvern_types::hashes::Hash;
using quorvel_sim::testing::SimProcess;
using Kind = Error::Kind;
using quorvel_sim::testing::TestBlock;
using state::testing::Coin;
using state::testing::value_output;

using quorvel_sim::testing::Captured;
using quorvel_sim::testing::eventually;

// The node error `f` throws (none: a test failure).
template <class F>
std::optional<Error> node_error(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "no node error thrown";
  return std::nullopt;
}

class NodeProcess : public ::testing::Test {
 protected:
  NodeProcess() { platform::log::set_sink(log); }
  ~NodeProcess() override {
    node.reset();
    platform::log::set_sink(nullptr);
  }

  Settings settings(std::filesystem::path data_dir) const {
    Settings s;
    s.data_dir = std::move(data_dir);
    s.net_addr = halvern_types::net::peer::SocketAddr{halvern_types::net::peer::Ipv4{127, 0, 0, 1}, 0};
    s.mainchain_timing.restart_pause = 200ms;
    return s;
  }

  std::unique_ptr<Node> create(std::filesystem::path data_dir) {
    return Node::create(settings(std::move(data_dir)), validator, types::proto::mainchain::BlockProducerClient(channel),
                        rt.handle());
  }

  // Whether the archive follows the simulated L1's tip.
  bool follows_sim() const {
    const auto tip = quorvel_sim::testing::sim_tip(sim);
    return eventually([&] {
      auto info = node->archive().side_tips().get_mainchain_tip(node->env().begin_read()).header_info;
      return info && info->block_hash == tip;
    });
  }

  // Submits `block` once the node follows the L1 block that committed it (as a producer does
  // after the enforcer reported that block), and waits for the answer.
  bool submit(const TestBlock& block) {
    EXPECT_TRUE(follows_sim());
    return rt.block_on(node->submit_block(block.main_block, block.header, block.body));
  }

  // A block on the tip from the mempool, BMM-committed, submitted; it must become the tip.
  TestBlock connect() {
    TestBlock block = quorvel_sim::testing::build_block(*node, rt, sim);
    EXPECT_TRUE(submit(block));
    return block;
  }

  // Deposits `value` to a fresh wallet address on the simulated L1 and connects a block that
  // takes the deposit over; the coin it made.
  Coin deposit(uint64_t value) {
    return quorvel_sim::testing::deposit(*node, wallet, sim, value, [&] { connect(); });
  }

  // Whether `changes` yields an item within `wait`.
  bool changed(platform::async::WatchReceiver& changes, std::chrono::milliseconds wait) {
    return rt.block_on([](platform::async::WatchReceiver& changes,
                          std::chrono::milliseconds wait) -> boost::asio::awaitable<bool> {
      const auto clock = platform::async::steady_clock();
      try {
        co_return (co_await platform::async::timeout(*clock, wait, changes.next())).has_value();
      } catch (const platform::async::TimedOut&) {
      }
      co_return false;
    }(changes, wait));
  }

  // A transaction paying `coin` less `fee` to a fresh address.
  Authorized<Transaction> transfer(const Coin& coin, uint64_t fee) {
    return wallet.spend({coin}, {value_output(wallet.new_address(), halvern_types::transaction::get_value(coin.output) - fee)});
  }

  // A deposit, blocks up to the height where bundles are collected (4), and a pooled transfer
  // with a withdrawal output; the withdrawal output.
  OutPoint pool_withdrawal() {
    const Coin coin = deposit(100'000);
    for (int i = 0; i < 3; ++i) connect();
    Authorized<Transaction> tx =
        wallet.spend({coin}, {state::testing::withdrawal_output(wallet.new_address(), 60'000, 2'000),
                              value_output(wallet.new_address(), 37'000)});  // a withdrawal counts its main fee
    node->submit_transaction(tx);
    return halvern_types::transaction::outpoint::Regular{tx.transaction.txid(), 0};
  }

  std::shared_ptr<Captured> log = std::make_shared<Captured>();
  state::testing::Wallet wallet;
  SimProcess sim;
  platform::async::Runtime rt{2, 2};
  platform::lmdb::testing::TempDir dir{"quorvel-node"};
  types::proto::mainchain::Channel channel = types::proto::mainchain::Channel::open(sim.url("grpc"));
  types::proto::mainchain::ValidatorClient validator{channel};
  std::unique_ptr<Node> node = create(dir.path() / "data");
};

TEST_F(NodeProcess, CreatesItsEnvironmentPrivatelyAndAnswersOnAnEmptyChain) {
  const std::filesystem::path env_dir = dir.path() / "data" / "data.mdb";
  ASSERT_TRUE(std::filesystem::is_directory(env_dir));
  for (const char* file : {"data.mdb", "lock.mdb"}) {
    struct stat st {};
    ASSERT_EQ(::stat((env_dir / file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  EXPECT_EQ(node->env().max_readers(), kMaxReaders);
  EXPECT_TRUE(node->has_block_producer());

  EXPECT_EQ(node->try_get_tip(), std::nullopt);
  EXPECT_EQ(node->try_get_best_hash(), std::nullopt);
  EXPECT_EQ(node->try_get_height(), std::nullopt);
  EXPECT_EQ(node->try_get_block_hash(0), std::nullopt);
  EXPECT_EQ(node->try_get_transaction(halvern_types::hashes::Txid(Hash{1})), std::nullopt);
  EXPECT_TRUE(node->get_all_transactions().empty());
  EXPECT_TRUE(node->get_all_utxos().empty());
  EXPECT_TRUE(node->get_spent_utxos({}).empty());
  EXPECT_TRUE(node->get_bmm_inclusions(BlockHash(Hash{2})).empty());
  EXPECT_EQ(node->get_latest_failed_withdrawal_bundle_height(), std::nullopt);
  EXPECT_EQ(node->try_get_pending_withdrawal_bundle(), std::nullopt);
  EXPECT_EQ(node->get_sidechain_wealth(), 0u);
  EXPECT_EQ(node->try_get_game(), std::nullopt);
  EXPECT_TRUE(node->get_active_peers().empty());
  ASSERT_TRUE(follows_sim());
  const auto [none, fee] = node->get_transactions(0, quorvel_sim::testing::sim_tip(sim));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(fee, 0u);
}

TEST_F(NodeProcess, ConstructionFailuresNameTheirStep) {
  const std::filesystem::path file = dir.path() / "a-file";
  std::ofstream(file) << "not a directory";
  auto io = node_error([&] { create(file); });
  ASSERT_TRUE(io);
  EXPECT_EQ(io->kind(), Kind::Io);

  // The peer network cannot bind an address the first node holds.
  Settings taken = settings(dir.path() / "second");
  taken.net_addr = node->net().local_address();
  auto net = node_error([&] {
    Node::create(taken, validator, std::nullopt, rt.handle());
  });
  ASSERT_TRUE(net);
  EXPECT_EQ(net->kind(), Kind::Net);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "second" / "data.mdb"));

  // A chain state written by 0.17 is refused, naming the environment's directory.
  const std::filesystem::path old = dir.path() / "old" / "data.mdb";
  std::filesystem::create_directories(old);
  {
    auto env = platform::lmdb::Env::open(old, {.map_size = 1 << 24, .max_dbs = kMaxDbs, .flags = kEnvFlags});
    const state::State state = state::State::open(env);
    auto txn = env.begin_write();
    state.dbs().state_version.put(txn, {}, halvern_types::Version{0, 17, 9});
    txn.commit();
  }
  try {
    create(dir.path() / "old");
    ADD_FAILURE() << "a 0.17 chain state was opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Kind::State);
    EXPECT_EQ(platform::render_chain(e),
              "state error: Incompatible DB version (0.17.9). Please clear the DB (`" + old.string() + "`) and re-sync");
  }
}

TEST_F(NodeProcess, DroppingTheNodeStopsItsTasks) {
  ASSERT_TRUE(follows_sim());
  ASSERT_EQ(sim.control("open_streams").get<size_t>(), 1u);
  const platform::lmdb::Env env = node->env();
  const archive::Archive archive = node->archive();
  node.reset();
  // The aborts reach the tasks through the run time, so the mainchain task may still be at
  // work when the node is gone; once it has ended its event stream is closed, and nothing
  // opens another.
  const auto followed = [&] { return archive.side_tips().get_mainchain_tip(env.begin_read()).header_info; };
  ASSERT_TRUE(eventually([&] { return sim.control("open_streams").get<size_t>() == 0; }));
  const auto before = followed();
  sim.control("mine", {{"blocks", 3}});
  // The blocks reach a node only over an event stream, and none was opened for them.
  EXPECT_EQ(sim.control("open_streams").get<size_t>(), 0u);
  const auto after = followed();
  ASSERT_TRUE(before && after);
  EXPECT_EQ(after->block_hash, before->block_hash);
}

TEST_F(NodeProcess, QueriesOfBlocksTheArchiveDoesNotHold) {
  const BlockHash unknown(Hash{0x42});
  const struct {
    const char* name;
    std::function<void()> query;
    Kind kind;
  } cases[] = {
      {"header", [&] { node->get_header(unknown); }, Kind::Archive},
      {"body", [&] { node->get_body(unknown); }, Kind::Archive},
      {"index events", [&] { node->get_block_index_events(unknown); }, Kind::Archive},
      {"best verification", [&] { node->get_best_main_verification(unknown); }, Kind::Archive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = node_error(c.query);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), c.kind);
  }
  EXPECT_EQ(node->try_get_header(unknown), std::nullopt);
  EXPECT_EQ(node->try_get_accumulator(unknown), std::nullopt);
}

TEST_F(NodeProcess, TransactionsAndBlocksFromDepositToInvalidation) {
  ASSERT_TRUE(follows_sim());
  const Coin coin = deposit(100'000);
  const std::optional<BlockHash> first = node->try_get_tip();
  ASSERT_TRUE(first);
  EXPECT_EQ(node->try_get_height(), 0u);
  EXPECT_EQ(node->try_get_block_hash(0), first);
  EXPECT_EQ(node->try_get_block_hash(1), std::nullopt);
  EXPECT_EQ(node->get_block_index_events(*first).deposits.size(), 1u);
  EXPECT_EQ(node->get_sidechain_wealth(), 100'000u);

  // A transfer enters the pool with its fee; a second spend of the same coin is refused.
  Authorized<Transaction> tx = transfer(coin, 1'500);
  const auto txid = tx.transaction.txid();
  node->submit_transaction(tx);
  const auto found = node->try_get_transaction(txid);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first.outputs, tx.transaction.outputs);
  EXPECT_EQ(found->second, std::nullopt);
  auto double_spend = node_error([&] { node->submit_transaction(transfer(coin, 2'000)); });
  ASSERT_TRUE(double_spend);
  EXPECT_EQ(double_spend->kind(), Kind::MemPool);
  ASSERT_EQ(node->get_all_transactions().size(), 1u);
  const auto [selected, fee] = node->get_transactions(1000, quorvel_sim::testing::sim_tip(sim));
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0].transaction.transaction.txid(), txid);
  EXPECT_EQ(fee, 1'500u);

  // A block with the transfer becomes the tip; the reads find it.
  const TestBlock second = connect();
  const BlockHash second_hash = second.header.hash();
  EXPECT_EQ(node->try_get_tip(), second_hash);
  EXPECT_EQ(node->try_get_height(), 1u);
  EXPECT_EQ(node->try_get_block_hash(1), second_hash);
  EXPECT_EQ(node->try_get_block_hash(0), first);
  EXPECT_EQ(node->try_get_block_hash(2), std::nullopt);
  const auto confirmed = node->try_get_transaction(txid);
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->second, second_hash);
  EXPECT_TRUE(node->get_all_transactions().empty());
  EXPECT_EQ(node->get_bmm_inclusions(second_hash), std::vector<MainBlockHash>{second.main_block});
  EXPECT_EQ(node->get_best_main_verification(second_hash), second.main_block);
  const halvern_types::transaction::outpoint::OutPoint created = halvern_types::transaction::outpoint::Regular{txid, 0};
  const std::vector<OutPoint> asked{created, coin.outpoint, coin.outpoint};
  const auto spent = node->get_spent_utxos(asked);
  ASSERT_EQ(spent.size(), 2u);
  EXPECT_EQ(spent[0].first, coin.outpoint);
  EXPECT_EQ(spent[1].first, coin.outpoint);
  EXPECT_TRUE(node->get_block_index_events(second_hash).deposits.empty());

  // Invalidating the tip takes exactly that block off and returns its transaction to the pool.
  node->invalidate_block(second_hash);
  EXPECT_EQ(node->try_get_tip(), first);
  EXPECT_EQ(node->try_get_block_hash(1), std::nullopt);
  ASSERT_EQ(node->get_all_transactions().size(), 1u);
  const auto pooled = node->try_get_transaction(txid);
  ASSERT_TRUE(pooled);
  EXPECT_EQ(pooled->second, std::nullopt);
  EXPECT_TRUE(node->get_spent_utxos(asked).empty());
  auto gone = node_error([&] { node->get_block_index_events(second_hash); });
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->kind(), Kind::Archive);
  // Invalidating a block the archive does not hold changes nothing.
  node->invalidate_block(BlockHash(Hash{0x77}));
  EXPECT_EQ(node->try_get_tip(), first);
}

// The state watch reports each write of the tip, and nothing while the tip stays, also when an L1
// block arrives that changes no tip. A quiet wait is short: a change is reported right after the
// commit that made it.
// The hash at each height comes from the archive's skip list; it must name the same block as
// walking the parents back from the tip, at every height of a chain longer than one skip.
TEST_F(NodeProcess, BlockHashesByHeightMatchTheParentWalk) {
  ASSERT_TRUE(follows_sim());
  for (int i = 0; i < 7; ++i) connect();
  ASSERT_EQ(node->try_get_height(), 6u);
  std::vector<BlockHash> walked;
  for (std::optional<BlockHash> at = node->try_get_tip(); at; at = node->get_header(*at).prev_side_hash)
    walked.push_back(*at);
  ASSERT_EQ(walked.size(), 7u);
  for (uint32_t height = 0; height <= 6; ++height)
    EXPECT_EQ(node->try_get_block_hash(height), walked[6 - height]) << height;
  EXPECT_EQ(node->try_get_block_hash(7), std::nullopt);
  EXPECT_EQ(node->try_get_block_hash(UINT32_MAX), std::nullopt);
}

TEST_F(NodeProcess, TheStateWatchReportsTipChangesOnly) {
  ASSERT_TRUE(follows_sim());
  platform::async::WatchReceiver changes = node->watch_state();
  ASSERT_TRUE(changed(changes, 10s));  // the first poll yields at once
  EXPECT_FALSE(changed(changes, 100ms));

  const TestBlock block = connect();
  EXPECT_TRUE(changed(changes, 10s)) << "submitting a block";
  EXPECT_FALSE(changed(changes, 100ms));

  // An L1 block without a commitment: the node follows it, the tip stays.
  sim.control("mine");
  ASSERT_TRUE(follows_sim());
  EXPECT_FALSE(changed(changes, 100ms));
  EXPECT_EQ(node->try_get_tip(), block.header.hash());

  node->invalidate_block(block.header.hash());
  EXPECT_TRUE(changed(changes, 10s)) << "invalidating the tip";
  EXPECT_FALSE(changed(changes, 100ms));
}

TEST_F(NodeProcess, TheBlockTemplateKeepsOnlyWhatTheChainStateAccepts) {
  ASSERT_TRUE(follows_sim());
  const Coin good = deposit(50'000), forged = deposit(40'000), gaming = deposit(30'000);
  Authorized<Transaction> valid = transfer(good, 700);
  node->submit_transaction(valid);

  // Game deposits are refused while coin deposits are not active (the game is off here).
  Authorized<Transaction> game = wallet.spend({gaming}, {state::testing::game_deposit_output(29'000)});
  auto refused = node_error([&] { node->submit_transaction(game); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind(), Kind::State);

  // Pooled past the checks: one with a forged signature, one with a game deposit.
  Authorized<Transaction> bad = transfer(forged, 500);
  wallet.sign(bad, {Address{}});
  {
    auto txn = node->env().begin_write();
    node->mempool().put(txn, bad);
    node->mempool().put(txn, game);
    txn.commit();
  }
  ASSERT_EQ(node->get_all_transactions().size(), 3u);
  const auto [selected, fee] = node->get_transactions(1000, quorvel_sim::testing::sim_tip(sim));
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0].transaction.transaction.txid(), valid.transaction.txid());
  EXPECT_EQ(fee, 700u);
  // The forged one is gone; the game deposit waits.
  std::set<halvern_types::hashes::Txid> left;
  for (const auto& tx : node->get_all_transactions()) left.insert(tx.transaction.txid());
  EXPECT_EQ(left, (std::set{valid.transaction.txid(), game.transaction.txid()}));
}

TEST_F(NodeProcess, AStorageFailureInTheBlockTemplateIsAnErrorAndKeepsThePool) {
  ASSERT_TRUE(follows_sim());
  const Coin coin = deposit(50'000);
  Authorized<Transaction> pooled = transfer(coin, 700);
  node->submit_transaction(pooled);

  // The coin's record can no longer be read: a storage fault, not a fault of the transaction.
  {
    auto txn = node->env().begin_write();
    const uint8_t garbage[] = {0xff};
    txn.put(node->state().dbs().utxos.raw(), halvern_types::transaction::outpoint::OutPointKey(coin.outpoint).bytes(), garbage);
    txn.commit();
  }
  auto failed = node_error([&] { node->get_transactions(1000, quorvel_sim::testing::sim_tip(sim)); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind(), Kind::State);
  const auto left = node->get_all_transactions();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].transaction.txid(), pooled.transaction.txid());
}

TEST_F(NodeProcess, SubmissionsThatAreRefused) {
  using platform::log::Level;
  ASSERT_TRUE(follows_sim());
  const TestBlock first = connect();
  const BlockHash first_hash = first.header.hash();

  // A parent the archive does not hold: refused before the mainchain task is asked.
  TestBlock orphan = quorvel_sim::testing::assemble_block(*node, rt, sim);
  orphan.header.prev_side_hash = BlockHash(Hash{0x0f});
  quorvel_sim::testing::bmm(orphan, sim);
  EXPECT_FALSE(submit(orphan));
  EXPECT_EQ(log->count(Level::Error, "Rejecting block " + orphan.header.hash().to_string() +
                                         " due to missing ancestor headers"), 1u);
  EXPECT_EQ(node->try_get_header(orphan.header.hash()), std::nullopt);

  // An L1 block the enforcer does not know: refused silently, nothing stored.
  TestBlock unknown_l1 = quorvel_sim::testing::assemble_block(*node, rt, sim);
  unknown_l1.main_block = MainBlockHash(std::array<uint8_t, 32>{0x5a});
  const std::size_t warnings = log->count(Level::Warn, ""), errors = log->count(Level::Error, "");
  EXPECT_FALSE(submit(unknown_l1));
  EXPECT_EQ(log->count(Level::Warn, ""), warnings);
  EXPECT_EQ(log->count(Level::Error, ""), errors);
  EXPECT_EQ(node->try_get_header(unknown_l1.header.hash()), std::nullopt);

  // An L1 block without the block's commitment: the header stays, the body is not stored.
  TestBlock unbacked = quorvel_sim::testing::assemble_block(*node, rt, sim);
  unbacked.main_block = platform::bitcoin::BlockHash::parse(sim.control("mine").at(0).get<std::string>());
  EXPECT_FALSE(submit(unbacked));
  EXPECT_EQ(log->count(Level::Error, "Rejecting block " + unbacked.header.hash().to_string() +
                                         " due to failing BMM verification"), 1u);
  EXPECT_TRUE(node->try_get_header(unbacked.header.hash()));
  EXPECT_FALSE(node->archive().contains_body(node->env().begin_read(), unbacked.header.hash()));

  // A block beside the current chain that is not better: stored, not adopted.
  TestBlock sibling = quorvel_sim::testing::build_block(*node, rt, sim);  // on `first`
  const TestBlock second = connect();                                     // on `first` too, wins first
  const TestBlock third = connect();                                      // on `second`
  EXPECT_FALSE(submit(sibling));
  EXPECT_EQ(log->count(Level::Warn, "Not ready to reorg"), 1u);
  EXPECT_EQ(node->try_get_tip(), third.header.hash());
  EXPECT_TRUE(node->archive().contains_body(node->env().begin_read(), sibling.header.hash()));
  auto side = node_error([&] { node->get_block_index_events(sibling.header.hash()); });
  ASSERT_TRUE(side);
  EXPECT_EQ(side->kind(), Kind::NotInCurrentChain);
  EXPECT_EQ(side->block_hash(), sibling.header.hash());
  EXPECT_TRUE(node->get_block_index_events(second.header.hash()).deposits.empty());

  // Invalidating a block on the side branch leaves the tip alone.
  node->invalidate_block(sibling.header.hash());
  EXPECT_EQ(node->try_get_tip(), third.header.hash());
  EXPECT_TRUE(node->archive().invalidated_block(node->env().begin_read(), sibling.header.hash()));
  // Invalidating the first block empties the chain.
  node->invalidate_block(first_hash);
  EXPECT_EQ(node->try_get_tip(), std::nullopt);
  EXPECT_EQ(node->try_get_height(), std::nullopt);
}

// A producer submits as soon as its own event stream reports the L1 block, which may be before
// the node's mainchain task has followed that block. The submission waits for the task instead of
// answering false for a block that becomes the tip a moment later.
TEST_F(NodeProcess, ASubmissionWaitsUntilTheMainchainTaskFollowsItsL1Block) {
  ASSERT_TRUE(follows_sim());
  connect();
  sim.control("grpc_fault", {{"method", "SubscribeEvents"}, {"stall", true}});
  const TestBlock block = quorvel_sim::testing::build_block(*node, rt, sim);
  const BlockHash hash = block.header.hash();
  auto answer = std::async(std::launch::async,
                           [&] { return rt.block_on(node->submit_block(block.main_block, block.header, block.body)); });
  // The body is stored before the submission waits for the net task's decision.
  ASSERT_TRUE(eventually([&] { return node->archive().contains_body(node->env().begin_read(), hash); }));
  sim.control("clear_grpc_faults");
  EXPECT_TRUE(answer.get());
  EXPECT_EQ(node->try_get_tip(), hash);
  EXPECT_EQ(log->count(platform::log::Level::Warn, "Not ready to reorg"), 0u);
}

// Blocks submitted right after the L1 block that commits them, half of them after an L1 block
// with a deposit: every answer is true and the block is the tip.
TEST_F(NodeProcess, SubmissionsRightAfterTheirL1BlockAnswerTrue) {
  ASSERT_TRUE(follows_sim());
  constexpr int kSubmissions = 1000;
  int false_answers = 0;
  for (int i = 0; i < kSubmissions; ++i) {
    if (i % 2 == 0) {
      sim.control("deposit", {{"address", wallet.new_address().as_base58()}, {"value_sats", 10'000}, {"fee_sats", 1000}});
      sim.control("mine");
    }
    const TestBlock block = quorvel_sim::testing::build_block(*node, rt, sim);
    if (!rt.block_on(node->submit_block(block.main_block, block.header, block.body))) {
      ++false_answers;
      ASSERT_TRUE(eventually([&] { return node->try_get_tip() == block.header.hash(); }));
    }
    ASSERT_EQ(node->try_get_tip(), block.header.hash()) << "submission " << i;
  }
  EXPECT_EQ(false_answers, 0);
}

TEST_F(NodeProcess, DepositToConfirmedWithdrawalAcrossBothChains) {
  using halvern_types::WithdrawalBundleStatus;
  ASSERT_TRUE(follows_sim());
  const OutPoint withdrawal = pool_withdrawal();

  // The block with the withdrawal output collects a bundle, which the node proposes.
  connect();
  const auto pending = node->try_get_pending_withdrawal_bundle();
  ASSERT_TRUE(pending);
  const M6id m6id = pending->first.compute_m6id();
  const nlohmann::json proposed = sim.control("proposed_bundles");
  ASSERT_EQ(proposed.size(), 1u);
  EXPECT_EQ(proposed.at(0).at("m6id"), m6id.to_string());
  EXPECT_EQ(log->count(platform::log::Level::Trace, "Proposed withdrawal bundle"), 1u);
  EXPECT_EQ(node->try_get_withdrawal_bundle_status(m6id)->second, WithdrawalBundleStatus::Pending);

  // The L1 submits the bundle: the next block takes the event over and the output is spent.
  sim.control("bundle_event", {{"m6id", m6id.to_string()}, {"status", "submitted"}});
  sim.control("mine");
  connect();
  EXPECT_EQ(node->try_get_withdrawal_bundle_status(m6id)->second, WithdrawalBundleStatus::Submitted);
  EXPECT_FALSE(node->get_all_utxos().contains(withdrawal));
  ASSERT_EQ(node->get_spent_utxos(std::vector<OutPoint>{withdrawal}).size(), 1u);

  // The L1 confirms it.
  sim.control("bundle_event", {{"m6id", m6id.to_string()}, {"status", "succeeded"}});
  sim.control("mine");
  connect();
  const auto bundle = node->try_get_withdrawal_bundle(m6id);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->second.latest().value, WithdrawalBundleStatus::Confirmed);
  EXPECT_EQ(bundle->second.entries().size(), 3u);
  EXPECT_EQ(node->try_get_pending_withdrawal_bundle(), std::nullopt);
}

TEST_F(NodeProcess, APendingBundleThatCannotBeProposedLeavesTheBlockInPlace) {
  using platform::log::Level;
  const struct {
    const char* name;
    bool producer;
    const char* warning;
  } cases[] = {
      {"no block producer", false,
       "Withdrawal bundle is pending, but the mainchain node does not serve BlockProducerService, so the bundle "
       "cannot be proposed and the withdrawal cannot complete"},
      {"the proposal fails", true, "Failed to propose withdrawal bundle: VESK mainchain proto error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    node.reset();
    node = Node::create(settings(dir.path() / c.name), validator,
                        c.producer ? std::optional(types::proto::mainchain::BlockProducerClient(channel)) : std::nullopt,
                        rt.handle());
    ASSERT_TRUE(follows_sim());
    pool_withdrawal();
    sim.control("grpc_fault", {{"method", "ProposeWithdrawalBundle"}, {"fail", {{"code", 13}, {"message", "no"}}}});
    const TestBlock block = quorvel_sim::testing::build_block(*node, rt, sim);
    EXPECT_TRUE(submit(block));
    EXPECT_EQ(node->try_get_tip(), block.header.hash());
    EXPECT_TRUE(node->try_get_pending_withdrawal_bundle());
    EXPECT_EQ(log->count(Level::Warn, c.warning), 1u);
    EXPECT_EQ(sim.control("proposed_bundles").size(), 0u);
    sim.control("clear_grpc_faults");
  }
}

// An enforcer that takes the proposal and never answers holds the submission only for the
// enforcer call time-out, after which the proposal counts as failed. The producer has a channel
// of its own, so that its one open call is the held proposal; the clock moves by hand, and the
// mainchain task's wait for its next event is set beyond every step the test makes.
TEST_F(NodeProcess, AnUnansweredProposalFailsAfterTheEnforcerCallTimeOut) {
  using platform::log::Level;
  auto clock = std::make_shared<platform::async::ManualClock>();
  Settings manual = settings(dir.path() / "manual");
  manual.mainchain_timing.clock = clock;
  manual.mainchain_timing.event_wait_timeout = std::chrono::hours(24 * 365);
  types::proto::mainchain::Channel producer_channel = types::proto::mainchain::Channel::open(sim.url("grpc"));
  node.reset();
  node = Node::create(manual, validator, types::proto::mainchain::BlockProducerClient(producer_channel), rt.handle());
  ASSERT_TRUE(follows_sim());
  pool_withdrawal();
  sim.control("grpc_fault", {{"method", "ProposeWithdrawalBundle"}, {"stall", true}});
  const TestBlock block = quorvel_sim::testing::build_block(*node, rt, sim);
  ASSERT_TRUE(follows_sim());
  std::future<bool> submitted = std::async(std::launch::async, [&] {
    return rt.block_on(node->submit_block(block.main_block, block.header, block.body));
  });
  auto done = [&] { return submitted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  EXPECT_TRUE(eventually([&] { return producer_channel.open_calls() == 1; }));
  EXPECT_FALSE(done());
  // The time-out's sleep may start just after the call opens, so the clock steps on until the
  // submission ends.
  const bool ended = eventually([&] {
    if (done()) return true;
    clock->advance(manual.mainchain_timing.enforcer_call_timeout);
    return false;
  });
  const bool cancelled = ended && eventually([&] { return producer_channel.open_calls() == 0; });
  // Releases a proposal still held, so that a failing run ends instead of hanging.
  sim.control("clear_grpc_faults");
  ASSERT_TRUE(ended) << "the submission still waits for the enforcer";
  EXPECT_TRUE(cancelled) << "the unanswered call was left open";
  EXPECT_TRUE(submitted.get());
  EXPECT_EQ(node->try_get_tip(), block.header.hash());
  EXPECT_EQ(log->count(Level::Warn, "Failed to propose withdrawal bundle: VESK mainchain proto error: deadline has elapsed"),
            1u);
}

}  // namespace
}  // namespace halvern::node
