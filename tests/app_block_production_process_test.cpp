// The application's block production against the simulated L1 started as a separate process:
// the block template on an empty chain, with fees, after an L1 reorganisation and for an L1 tip
// the enforcer cannot describe; blocks connected for an outside producer; `mine` producing a
// block, giving up with its reason, and two `mine` calls one after the other. The game is off.
// Every wait is bounded; all traffic is on loopback.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>

#include "app/app/app.hpp"
#include "platform/log/log.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/captured_log.hpp"
#include "tests/support/sim_process.hpp"

namespace quorvel_node::app {
namespace {

using namespace std::chrono_literals;
using halvern_types::hashes::BlockHash;
using halvern_types::transaction::Output;
using MainBlockHash = platform::bitcoin::BlockHash;
using quorvel_sim::testing::Captured;
using quorvel_sim::testing::eventually;
using quorvel_sim::testing::SimProcess;


MainBlockHash hash_of(const nlohmann::json& text) { return MainBlockHash::parse(text.get<std::string>()); }

// The application error `body` ends with (none: a test failure).
template <class T>
std::optional<Error> app_error(platform::async::Runtime& rt, boost::asio::awaitable<T> body) {
  try {
    rt.block_on(std::move(body));
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "no application error";
  return std::nullopt;
}

// How a test's App differs from the usual one.
struct Options {
  bool seed = true;
  platform::async::Duration confirm_timeout = 60s;
  std::optional<platform::async::Duration> enforcer_call_timeout = std::nullopt;
};

class AppBlockProduction : public ::testing::Test {
 protected:
  AppBlockProduction() { platform::log::set_sink(log); }
  ~AppBlockProduction() override {
    apps_.clear();
    platform::log::set_sink(nullptr);
    std::filesystem::remove_all(root_);
  }

  // A new App with its own wallet and data directories against the one simulated L1.
  App& make_app(Options options = {}) {
    const auto dir = root_ / std::to_string(apps_.size());
    std::filesystem::create_directories(dir);
    Settings settings = quorvel_sim::testing::app_settings(dir, sim);
    if (options.seed) {
      settings.mnemonic_seed_phrase_path = dir / "mnemonic";
      quorvel_sim::testing::write_file(*settings.mnemonic_seed_phrase_path, quorvel_sim::testing::kPhrase);
    }
    settings.miner_timing.confirm_timeout = options.confirm_timeout;
    if (options.enforcer_call_timeout) settings.enforcer_call_timeout = *options.enforcer_call_timeout;
    apps_.push_back(std::make_unique<App>(App::create(std::move(settings))));
    return *apps_.back();
  }

  template <class T>
  T run(boost::asio::awaitable<T> body) {
    return app().runtime->block_on(std::move(body));
  }

  App& app() { return *apps_.front(); }
  const halvern::node::Node& node() { return *app().node; }

  // Starts `mine` on the pinned pool, as the RPC server and the window do.
  platform::async::JoinHandle<MinedBlock> start_mine(App& on, std::optional<uint64_t> fee = std::nullopt) {
    return on.local_pool->spawn(on.mine(fee));
  }
  std::size_t requests() const { return log->count(platform::log::Level::Info, "attempt BMM: created TX"); }
  // Waits until `n` BMM requests were made in all.
  bool requested(std::size_t n) const {
    return eventually([&] { return requests() >= n; });
  }

  // One `mine` whose request the next L1 block carries.
  MinedBlock produce(std::optional<uint64_t> fee = std::nullopt) {
    const std::size_t before = requests();
    auto mining = start_mine(app(), fee);
    EXPECT_TRUE(requested(before + 1));
    sim.control("mine");
    return run(mining.join());
  }

  // A coin of `value` sats in the wallet: an L1 deposit that a produced block takes over.
  void fund(uint64_t value) {
    const auto address = app().wallet.get_new_address();
    sim.control("deposit", {{"address", address.as_base58()}, {"value_sats", value}, {"fee_sats", 1'000}});
    sim.control("mine");
    produce();
    ASSERT_EQ(app().wallet.get_utxos().size(), 1u);
  }

  // Pools a transfer paying `fee` from the wallet's coins.
  void pool_transfer(uint64_t fee) {
    auto transaction =
        app().wallet.create_transaction(node().get_tip_accumulator(), app().wallet.get_new_address(), 10'000, fee);
    run(app().sign_and_send(std::move(transaction)));
  }

  // connect_block's answer; an error is a test failure, shown with its causes.
  bool connected(halvern_types::block::Block block, const MainBlockHash& main) {
    try {
      return run(app().connect_block(std::move(block), main));
    } catch (const std::exception& e) {
      ADD_FAILURE() << platform::render_chain(e);
      return false;
    }
  }

  // Whether the wallet, and the cache beside it, hold a coin of exactly `value` sats.
  bool holds_coin_of(uint64_t value) {
    auto has = [&](const auto& utxos) {
      for (const auto& [outpoint, output] : utxos)
        if (output.content.index() == 0 && halvern_types::transaction::get_value(output) == value) return true;
      return false;
    };
    std::shared_lock lock(app().utxos->mutex);
    return has(app().wallet.get_utxos()) && has(app().utxos->utxos);
  }

  std::shared_ptr<Captured> log = std::make_shared<Captured>();
  SimProcess sim;
  std::filesystem::path root_ =
      std::filesystem::temp_directory_path() / ("quorvel-app-bp-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::vector<std::unique_ptr<App>> apps_;
};

TEST_F(AppBlockProduction, TheFirstBlockHasNoParentAndIsMined) {
  make_app();
  const BlockTemplate block = run(app().build_block_template(std::nullopt));
  EXPECT_EQ(block.header.prev_side_hash, std::nullopt);
  EXPECT_EQ(block.header.prev_main_hash, hash_of(sim.control("tip").at("hash")));
  EXPECT_EQ(block.header.producer, app().wallet.game_account_key());  // no producer key: the wallet's
  EXPECT_EQ(block.header.game_hash, (std::array<uint8_t, 32>{}));       // the game is off
  EXPECT_TRUE(block.body.coinbase.outputs.empty());
  EXPECT_EQ(block.fees_sats, 0u);
  EXPECT_EQ(block.bid_sats, kDefaultBidSats);

  const MinedBlock mined = produce();
  EXPECT_EQ(mined.height, 0u);
  EXPECT_EQ(node().try_get_tip(), mined.hash);
}

TEST_F(AppBlockProduction, FeesArePaidToTheReceiveAddressAndAreTheBidUnlessOneIsGiven) {
  make_app();
  fund(100'000);
  pool_transfer(700);
  const BlockTemplate block = run(app().build_block_template(std::nullopt));
  EXPECT_EQ(block.header.prev_side_hash, node().try_get_tip());
  EXPECT_EQ(block.body.transactions.size(), 1u);
  EXPECT_EQ(block.fees_sats, 700u);
  EXPECT_EQ(block.bid_sats, 700u);
  ASSERT_EQ(block.body.coinbase.outputs.size(), 1u);
  EXPECT_EQ(block.body.coinbase.outputs[0].content.index(), 0u);  // a plain value
  EXPECT_EQ(halvern_types::transaction::get_value(block.body.coinbase.outputs[0]), 700u);
  EXPECT_TRUE(app().wallet.get_addresses().contains(block.body.coinbase.outputs[0].address));
  EXPECT_EQ(run(app().build_block_template(0)).bid_sats, 0u);  // a bid of 0 is kept

  const auto before = *node().try_get_height();
  EXPECT_EQ(produce(uint64_t{900}).height, before + 1);
  EXPECT_TRUE(holds_coin_of(700));  // the fee output, refreshed into wallet and cache
}

TEST_F(AppBlockProduction, AfterAnL1ReorganisationTheTemplateBuildsBelowTheForkWithoutTransactions) {
  make_app();
  const MinedBlock first = produce();
  sim.control("mine", {{"blocks", 2}});
  produce();
  const auto moved = node().get_header(*node().try_get_tip()).prev_main_hash;
  // The node does not hear of the reorganisation (its event stream is held), the enforcer's tip
  // has moved: the tip's L1 block is off the enforcer's chain.
  sim.control("grpc_fault", {{"method", "SubscribeEvents"}, {"stall", true}});
  const uint32_t moved_height = sim.control("block", {{"hash", moved.to_string()}}).at("height");
  sim.control("reorg", {{"height", moved_height - 1}, {"blocks", 3}});
  const BlockTemplate block = run(app().build_block_template(5'000));
  sim.control("clear_grpc_faults");
  EXPECT_EQ(block.header.prev_side_hash, first.hash);
  EXPECT_EQ(block.header.prev_main_hash, hash_of(sim.control("tip").at("hash")));
  EXPECT_TRUE(block.body.transactions.empty());
  EXPECT_EQ(block.fees_sats, 0u);
  EXPECT_EQ(block.bid_sats, kDefaultBidSats);  // the caller's bid is not offered for such a block
}

TEST_F(AppBlockProduction, TemplateFailures) {
  make_app();
  // An L1 tip the enforcer gives no block information for. Every answer carries it until the
  // template is judged: the node's mainchain task may ask for the tip too, and take a one-off.
  const std::string unknown = std::string(63, '0') + "9";
  sim.control("grpc_fault", {{"method", "GetChainTip"},
                             {"edits", {{{"op", "set"}, {"path", "block_header_info.block_hash.hex"}, {"value", unknown}}}}});
  auto failed = app_error(*app().runtime, app().build_block_template(std::nullopt));
  sim.control("clear_grpc_faults");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind(), Error::Kind::RequestMainchainAncestorInfos);
  EXPECT_STREQ(failed->what(), ("Failed to request mainchain ancestor info for " + unknown).c_str());

  // No seed and no producer key: no producer, and nothing is asked of the enforcer's wallet.
  App& bare = make_app({.seed = false});
  failed = app_error(*bare.runtime, bare.build_block_template(std::nullopt));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind(), Error::Kind::Wallet);
}

// The mainchain task answers an ancestry request between its runs; an enforcer that names an
// unknown L1 tip and never answers for it keeps the task from answering. The template then fails
// once the enforcer call time-out has passed instead of waiting for ever.
TEST_F(AppBlockProduction, AnAncestryRequestTheMainchainTaskCannotAnswerFailsTheTemplate) {
  make_app({.enforcer_call_timeout = 2s});
  const std::string unknown = std::string(63, '0') + "8";
  sim.control("grpc_fault", {{"method", "GetChainTip"},
                             {"edits", {{{"op", "set"}, {"path", "block_header_info.block_hash.hex"}, {"value", unknown}}}}});
  sim.control("grpc_fault", {{"method", "GetBlockInfo"}, {"stall", true}});
  auto failed = app_error(*app().runtime, app().build_block_template(std::nullopt));
  sim.control("clear_grpc_faults");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind(), Error::Kind::RequestMainchainAncestorInfos);
  EXPECT_STREQ(failed->what(), ("Failed to request mainchain ancestor info for " + unknown).c_str());
}

TEST_F(AppBlockProduction, ConnectBlockTakesAnOutsideProducersBlockAndNotAnUncommittedOne) {
  make_app();
  fund(100'000);
  pool_transfer(800);
  const BlockTemplate block = run(app().build_block_template(std::nullopt));
  sim.control("bmm_request", {{"h_star", block.header.hash().to_string()},
                              {"prev", block.header.prev_main_hash.to_string()},
                              {"bid_sats", block.bid_sats}});
  const MainBlockHash main = hash_of(sim.control("mine").at(0));
  EXPECT_TRUE(connected({block.header, block.body}, main));
  EXPECT_EQ(node().try_get_tip(), block.header.hash());
  EXPECT_TRUE(holds_coin_of(800));  // refreshed before the answer

  // A block whose BMM request no L1 block carries: the node does not switch to it.
  const BlockTemplate uncommitted = run(app().build_block_template(std::nullopt));
  EXPECT_FALSE(connected({uncommitted.header, uncommitted.body}, hash_of(sim.control("mine").at(0))));
  EXPECT_EQ(node().try_get_tip(), block.header.hash());
}

TEST_F(AppBlockProduction, MineGivesUpWithItsReasonAndFreesTheLock) {
  make_app();
  produce();
  struct Case {
    const char* name;
    std::function<void()> act;  // on the L1, once the request is held
    std::string reason;
  } cases[] = {
      {"a rival's higher bid",
       [&] {
         sim.control("bmm_request", {{"h_star", std::string(64, 'a')},
                                     {"prev", sim.control("tip").at("hash")},
                                     {"bid_sats", 50'000}});
         sim.control("mine");
       },
       "no commitment to block "},
      {"the request's parent left the L1",
       [&] { sim.control("reorg", {{"height", sim.control("tip").at("height").get<uint32_t>() - 1}, {"blocks", 2}}); },
       "the request's L1 parent "},
      {"the enforcer ended the stream", [&] { sim.control("end_streams"); },
       "the enforcer ended the event stream before block "},
  };
  for (const auto& c : cases) {
    const auto height = node().try_get_height();
    const std::size_t before = requests();
    auto mining = start_mine(app());
    ASSERT_TRUE(requested(before + 1)) << c.name;
    c.act();
    auto failed = app_error(*app().runtime, mining.join());
    ASSERT_TRUE(failed) << c.name;
    EXPECT_EQ(failed->kind(), Error::Kind::NoBlockProduced) << c.name;
    EXPECT_TRUE(std::string(failed->what()).starts_with("no block was produced: " + c.reason)) << failed->what();
    // No block was added (a reorganisation may even have taken the last one off).
    EXPECT_FALSE(node().try_get_height() > height) << c.name;
    // The miner's lock is free: a deposit, which takes it, goes through.
    run(app().deposit(app().wallet.get_new_address(), 10'000, 1'000));
  }

  // Nothing mined within the bound.
  App& impatient = make_app({.confirm_timeout = 300ms});
  auto failed = app_error(*impatient.runtime, impatient.mine(std::nullopt));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind(), Error::Kind::NoBlockProduced);
  EXPECT_TRUE(std::string(failed->what()).starts_with("no block was produced: no L1 block within 300ms")) << failed->what();
}

TEST_F(AppBlockProduction, WithoutTheEnforcersWalletThereIsNoMiner) {
  sim.control("set_health", {{"service", "vesk.mainchain.v1.WalletService"}, {"status", 2}});
  make_app();
  auto failed = app_error(*app().runtime, app().mine(std::nullopt));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind(), Error::Kind::NoVeskMainchainWalletClient);
  EXPECT_EQ(requests(), 0u);
}

TEST_F(AppBlockProduction, TwoMineCallsMakeTwoBlocksTheSecondOnTheFirst) {
  make_app();
  auto one = start_mine(app());
  auto two = start_mine(app());
  ASSERT_TRUE(requested(1));
  sim.control("mine");
  ASSERT_TRUE(requested(2));  // the second built its template once it held the lock
  sim.control("mine");
  MinedBlock first = run(one.join());
  MinedBlock second = run(two.join());
  if (first.height > second.height) std::swap(first, second);
  EXPECT_EQ(second.height, first.height + 1);
  EXPECT_EQ(node().get_header(second.hash).prev_side_hash, first.hash);
  EXPECT_EQ(node().try_get_tip(), second.hash);
}

TEST_F(AppBlockProduction, TheGameViewAndMovesNeedTheGame) {
  make_app();
  const std::pair<const char*, std::optional<Error>> cases[] = {
      {"view", app_error(*app().runtime, app().game_view())},
      {"kept buy", app_error(*app().runtime, app().buy(1, std::nullopt, std::nullopt))},
      {"posted cash-out", app_error(*app().runtime, app().game_cashout(0, std::nullopt, std::nullopt))},
  };
  for (const auto& [name, failed] : cases) {
    ASSERT_TRUE(failed) << name;
    EXPECT_EQ(failed->kind(), Error::Kind::Game) << name;
    EXPECT_STREQ(failed->what(), "the game is not configured") << name;
  }
}

}  // namespace
}  // namespace quorvel_node::app
