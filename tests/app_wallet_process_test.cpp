// The application's wallet against the simulated L1 process: the refresh after blocks that pay
// and spend wallet outputs and after a block leaves the chain, the submissions of the wallet's
// transactions, deposits from the enforcer's L1 wallet end to end, new L1 addresses, and the
// bound on enforcer calls. Blocks come from the test block builder. Every wait is bounded; all
// traffic is on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>

#include "app/app/app.hpp"
#include "lib/state/test_support.hpp"
#include "platform/error/error.hpp"
#include "platform/lmdb/test_support.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/block_builder.hpp"
#include "tests/support/captured_log.hpp"

namespace quorvel_node::app {
namespace {

using namespace std::chrono_literals;
using halvern::state::testing::value_output;
using halvern_types::address::Address;
using halvern_types::transaction::outpoint::OutPoint;
using platform::log::Level;
using quorvel_sim::testing::AppLog;
using quorvel_sim::testing::eventually;
using quorvel_sim::testing::SimProcess;
using quorvel_sim::testing::TestBlock;

// The application error `f` throws, with its rendered chain.
template <class F>
std::pair<Error::Kind, std::string> app_error(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return {e.kind(), platform::render_chain(e)};
  }
  ADD_FAILURE() << "no application error thrown";
  return {};
}

class AppWallet : public ::testing::Test {
 protected:
  AppWallet() {
    platform::log::set_sink(log);
    app.emplace(App::create(settings()));
  }
  ~AppWallet() override {
    // A time-out whose call just ended leaves its sleep on the manual clock until the run time
    // has handled the cancellation; the clock outlives the run time, so wait for that first.
    EXPECT_TRUE(eventually([&] { return clock->sleepers() == 0; }));
    app.reset();
    platform::log::set_sink(nullptr);
  }

  Settings settings() {
    Settings s = quorvel_sim::testing::app_settings(dir.path(), sim);
    s.mnemonic_seed_phrase_path = quorvel_sim::testing::write_file(dir.path() / "phrase", quorvel_sim::testing::kPhrase);
    s.clock = clock;
    s.refresh_hook = [refreshes = refreshes, fail = fail_refresh] {
      ++*refreshes;
      if (*fail) throw platform::Error("refresh failed on purpose");
    };
    return s;
  }

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return app->runtime->block_on(std::move(op));
  }

  // Whether the node follows the simulated L1's tip.
  bool follows_sim() const {
    const auto tip = quorvel_sim::testing::sim_tip(sim);
    const Node& node = *app->node;
    return eventually([&] {
      auto info = node.archive().side_tips().get_mainchain_tip(node.env().begin_read()).header_info;
      return info && info->block_hash == tip;
    });
  }

  // A block on the tip from the mempool, BMM-committed and connected.
  TestBlock connect() {
    TestBlock block = quorvel_sim::testing::build_block(*app->node, *app->runtime, sim);
    EXPECT_TRUE(follows_sim());
    EXPECT_TRUE(run(app->node->submit_block(block.main_block, block.header, block.body)));
    return block;
  }

  bool in_wallet(const OutPoint& outpoint) const { return app->wallet.get_utxos().contains(outpoint); }
  bool in_cache(const OutPoint& outpoint) const {
    std::shared_lock lock(app->utxos->mutex);
    return app->utxos->utxos.contains(outpoint);
  }
  // The one unspent output the chain holds for `address`.
  OutPoint chain_coin(const Address& address) const {
    const auto found = app->node->get_utxos_by_addresses({address});
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? OutPoint{} : found.begin()->first;
  }
  // A coin of `value` paid to a new wallet address by a connected block (taking over an L1
  // deposit), once the refresh task has it.
  OutPoint wallet_coin(uint64_t value) {
    const Address address = app->wallet.get_new_address();
    sim.control("deposit", {{"address", address.as_base58()}, {"value_sats", value}, {"fee_sats", 1000}});
    sim.control("mine");
    connect();
    const OutPoint coin = chain_coin(address);
    EXPECT_TRUE(eventually([&] { return in_wallet(coin) && in_cache(coin); }));
    return coin;
  }

  SimProcess sim;
  platform::lmdb::testing::TempDir dir{"quorvel-app"};
  std::shared_ptr<AppLog> log = std::make_shared<AppLog>();
  std::shared_ptr<platform::async::ManualClock> clock = std::make_shared<platform::async::ManualClock>();
  std::shared_ptr<std::atomic<int>> refreshes = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> fail_refresh = std::make_shared<std::atomic<bool>>(false);
  halvern::state::testing::Wallet stranger;
  std::optional<App> app;
};

TEST_F(AppWallet, RefreshFollowsBlocksThatPaySpendAndLeave) {
  // Paid by a block: in the wallet and the cache.
  const OutPoint coin = wallet_coin(50'000);

  // Spent by a pooled transaction: out of the cache across refreshes, still the wallet's.
  const Transaction spend =
      app->wallet.create_transaction(app->node->get_tip_accumulator(), stranger.new_address(), 40'000, 1'000);
  const Txid txid = run(app->sign_and_send(spend));
  EXPECT_EQ(txid, spend.txid());
  EXPECT_FALSE(in_cache(coin));
  EXPECT_TRUE(in_wallet(coin));
  run(app->update());
  EXPECT_FALSE(in_cache(coin));
  const auto change_address = spend.outputs.back().address;

  // Spent by a block: moved to the spent outputs; the change arrives.
  const TestBlock spending = connect();
  const OutPoint change = chain_coin(change_address);
  EXPECT_TRUE(eventually([&] { return !in_wallet(coin) && in_wallet(change) && in_cache(change); }));
  EXPECT_FALSE(in_cache(coin));
  const auto spent = app->node->get_spent_utxos(std::vector<OutPoint>{coin});
  ASSERT_EQ(spent.size(), 1u);
  EXPECT_EQ(spent[0].second.inpoint, halvern_types::transaction::InPoint(halvern_types::transaction::InPointRegular{txid, 0}));

  // The spending block leaves the chain: its change is gone from wallet and cache.
  app->node->invalidate_block(spending.header.hash());
  EXPECT_TRUE(eventually([&] { return !in_wallet(change) && !in_cache(change); }));
  EXPECT_TRUE(eventually([&] { return in_wallet(coin); }));
}

TEST_F(AppWallet, SubmissionsAndTheRefreshAfterThem) {
  const OutPoint coin = wallet_coin(30'000);
  (void)coin;
  const Transaction spend =
      app->wallet.create_transaction(app->node->get_tip_accumulator(), stranger.new_address(), 20'000, 500);
  Authorized<Transaction> good = app->wallet.authorize(platform::frost::os_random, spend);

  // A transaction the node refuses: Node, and no refresh.
  Authorized<Transaction> forged = good;
  forged.transaction.outputs[0] = value_output(forged.transaction.outputs[0].address, 25'000);
  const int before = *refreshes;
  auto [kind, text] = app_error([&] { run(app->submit_transaction(forged)); });
  EXPECT_EQ(kind, Error::Kind::Node);
  EXPECT_EQ(text.rfind("node error: ", 0), 0u) << text;
  EXPECT_EQ(*refreshes, before);
  EXPECT_TRUE(app->node->get_all_transactions().empty());

  // A good one whose refresh fails: it stands, the txid comes back, the failure is a warning.
  *fail_refresh = true;
  EXPECT_EQ(run(app->submit_transaction(good)), spend.txid());
  EXPECT_EQ(app->node->get_all_transactions().size(), 1u);
  const auto warned = log->find(Level::Warn, "Failed to update wallet: ");
  ASSERT_FALSE(warned.empty());
  EXPECT_NE(warned.back().message.find("refresh failed on purpose"), std::string::npos);

  // Signing an output the wallet does not hold: Wallet, nothing submitted.
  Transaction foreign = spend;
  foreign.inputs[0].first = OutPoint{};
  auto [wallet_kind, wallet_text] = app_error([&] { run(app->sign_and_send(foreign)); });
  EXPECT_EQ(wallet_kind, Error::Kind::Wallet) << wallet_text;
  EXPECT_EQ(app->node->get_all_transactions().size(), 1u);
}

TEST_F(AppWallet, DepositsReachTheWalletAndTheGameAccount) {
  const Address address = app->wallet.get_new_address();
  const MainTxid l1_txid = app->deposit_blocking(address, 100'000, 1'000);
  EXPECT_FALSE(l1_txid.is_zero());
  sim.control("mine");
  connect();
  const OutPoint coin = chain_coin(address);
  EXPECT_TRUE(std::holds_alternative<halvern_types::transaction::outpoint::Deposit>(coin));
  EXPECT_TRUE(eventually([&] { return in_wallet(coin) && in_cache(coin); }));
  EXPECT_EQ(halvern_types::transaction::get_value(app->wallet.get_utxos().at(coin)), 100'000u);

  // A game deposit names the game account: the enforcer reports it for the block it lands in.
  run(app->game_deposit(5'000, 100));
  const auto mined = platform::bitcoin::BlockHash::parse(sim.control("mine").at(0).get<std::string>());
  const auto infos = run(app->node->validator().get_block_infos(mined, 0));
  ASSERT_TRUE(infos && !infos->empty());
  bool found = false;
  for (const auto& deposit : infos->front().second.deposits())
    found = found || deposit.game_account == std::optional(app->wallet.game_account_key());
  EXPECT_TRUE(found);
}

TEST_F(AppWallet, NewMainAddressesAndTheirRefusals) {
  const platform::bitcoin::Address fine = run(app->get_new_main_address());
  EXPECT_TRUE(fine.is_valid_for_network(platform::bitcoin::Network::Regtest));

  struct Case {
    const char* name;
    nlohmann::json network;
    nlohmann::json edits;  // of the CreateNewAddress answer
    std::string cause;
  };
  const Case cases[] = {
      {"network unspecified", 0, nullptr, "NETWORK_UNSPECIFIED"},
      {"network out of range", 7, nullptr, "Unknown enum tag in field `network`"},
      {"a regtest address on mainnet", 2, nullptr,
       "Invalid field value in field `address` of message `vesk.mainchain.v1.CreateNewAddressResponse`"},
      {"junk", 3, {{{"op", "set"}, {"path", "address"}, {"value", "junk"}}}, "`junk`"},
  };
  for (const Case& c : cases) {
    sim.control("set_network", {{"value", c.network}});
    if (!c.edits.is_null()) sim.control("grpc_fault", {{"method", "CreateNewAddress"}, {"edits", c.edits}, {"count", 1}});
    auto [kind, text] = app_error([&] { run(app->get_new_main_address()); });
    EXPECT_EQ(kind, Error::Kind::VeskMainchain) << c.name;
    EXPECT_EQ(text.rfind("VESK mainchain proto error: ", 0), 0u) << c.name << ": " << text;
    EXPECT_NE(text.find(c.cause), std::string::npos) << c.name << ": " << text;
  }
  sim.control("set_network", {{"value", 3}});
  EXPECT_NO_THROW(run(app->get_new_main_address()));
}

TEST_F(AppWallet, DepositAnswersWithoutTxidAndStalledCalls) {
  const Address address = app->wallet.get_new_address();
  sim.control("grpc_fault",
              {{"method", "CreateDepositTransaction"}, {"edits", {{{"op", "remove"}, {"path", "txid"}}}}, {"count", 1}});
  auto [kind, text] = app_error([&] { app->deposit_blocking(address, 1'000, 10); });
  EXPECT_EQ(kind, Error::Kind::VeskMainchain);
  EXPECT_NE(text.find("Missing field in message `vesk.mainchain.v1.CreateDepositTransactionResponse`: `txid`"),
            std::string::npos)
      << text;

  // A call the enforcer never answers ends at the bound; the miner's lock is free again.
  sim.control("grpc_fault", {{"method", "CreateDepositTransaction"}, {"stall", true}});
  std::future<MainTxid> stalled =
      std::async(std::launch::async, [&] { return app->deposit_blocking(address, 1'000, 10); });
  ASSERT_TRUE(eventually([&] { return clock->sleepers() > 0; }));
  clock->advance(30s);
  ASSERT_EQ(stalled.wait_for(30s), std::future_status::ready);
  auto [stalled_kind, stalled_text] = app_error([&] { stalled.get(); });
  EXPECT_EQ(stalled_kind, Error::Kind::VeskMainchain);
  EXPECT_EQ(stalled_text,
            "VESK mainchain proto error: deadline has elapsed; the outcome is unknown: check the L1 wallet before "
            "trying again");
  EXPECT_TRUE(app->miner->try_write().has_value());
  sim.control("clear_grpc_faults");
  EXPECT_NO_THROW(run(app->get_new_main_address()));
}

}  // namespace
}  // namespace quorvel_node::app
