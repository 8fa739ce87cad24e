// App::create against the simulated L1 process: which enforcer services it finds and what it
// builds from them, the waits for an enforcer that is not ready, a stop during that wait, the
// mnemonic file, a URL with user information, and the refresh task's end with the last copy.
// Every wait is bounded; all traffic is on loopback.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <stop_token>
#include <thread>

#include "app/app/app.hpp"
#include "platform/error/error.hpp"
#include "platform/lmdb/test_support.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/captured_log.hpp"

namespace quorvel_node::app {
namespace {

using namespace std::chrono_literals;
using platform::log::Level;
using quorvel_sim::testing::AppLog;
using quorvel_sim::testing::eventually;
using quorvel_sim::testing::SimProcess;

// These names serve both as keys for the simulator's health service and as text expected in log
// lines and error messages, so a change here shifts both sides together.
constexpr const char* kValidator = "vesk.mainchain.v1.ValidatorService";
constexpr const char* kWallet = "vesk.mainchain.v1.WalletService";
constexpr const char* kBlockProducer = "vesk.mainchain.v1.BlockProducerService";
constexpr const char* kMining = "vesk.mainchain.v1.MiningService";

// The application error `f` throws, with its rendered chain.
template <class F>
std::optional<std::pair<Error::Kind, std::string>> app_error(F&& f) {
  // Only Error is caught. Any other exception passes through to the test body, where gtest reports
  // it as a failure.
  try {
    f();
  } catch (const Error& e) {
    return std::make_pair(e.kind(), platform::render_chain(e));
  }
  // ADD_FAILURE records the failure without returning, so it works in a function with a result;
  // the caller then gets an empty optional.
  ADD_FAILURE() << "no application error thrown";
  return std::nullopt;
}

// Each test gets its own simulated L1 process, directory and log, so health states and faults set
// by one test cannot reach the next.
class AppStartup : public ::testing::Test {
 protected:
  // The sink is shared by the whole program. It is set once the members exist and taken out before
  // they are destroyed; an App local to the test body is gone by then, so its closing lines are
  // still captured.
  AppStartup() { platform::log::set_sink(log); }
  ~AppStartup() override { platform::log::set_sink(nullptr); }

  Settings settings() const { return quorvel_sim::testing::app_settings(dir.path(), sim); }
  // The tests pass 1 for serving, 2 for not serving, and null for a service the health service
  // does not know.
  void set_health(const char* service, nlohmann::json status) const {
    sim.control("set_health", {{"service", service}, {"status", status}});
  }
  // App::create on a thread of its own, as program entry runs it.
  std::future<App> create_async(Settings s, std::stop_token stop = {}) {
    // The async policy is needed: a deferred call would not start until get(), and wait_for would
    // never report ready. The future's destructor also blocks until App::create returns, so a test
    // has to mend the fault or request a stop before it ends.
    return std::async(std::launch::async, [s = std::move(s), stop]() mutable { return App::create(std::move(s), stop); });
  }

  SimProcess sim;
  platform::lmdb::testing::TempDir dir{"quorvel-app"};
  std::shared_ptr<AppLog> log = std::make_shared<AppLog>();
};

TEST_F(AppStartup, AllServicesServingGiveEveryClient) {
  App app = App::create(settings());
  EXPECT_TRUE(app.mainchain_wallet.has_value());
  EXPECT_NE(app.miner, nullptr);
  EXPECT_TRUE(app.node->has_block_producer());
  EXPECT_EQ(log->count(Level::Info, std::string("Verified existence of ") + kValidator), 1u);
  const auto checked = log->find(Level::Info, "Checked existence of ");
  ASSERT_EQ(checked.size(), 1u);
  // The whole message is compared, which fixes the order of the three optional services as well as
  // their names.
  EXPECT_EQ(checked[0].message, std::string("Checked existence of ") + kBlockProducer + ", " + kMining + ", " + kWallet);
  EXPECT_EQ(quorvel_sim::testing::field(checked[0].fields, "has_wallet_service"), "true");
  EXPECT_EQ(log->count(Level::Info, "Connecting to mainchain at " + sim.url("grpc")), 1u);
  EXPECT_EQ(log->count(Level::Debug, "Instantiating node struct"), 1u);
  EXPECT_EQ(log->count(Level::Warn, ""), 0u);
}

TEST_F(AppStartup, AValidatorAloneGivesNoMinerAndNoWalletOperations) {
  // The validator keeps its serving state, since App::create waits for that one and would not
  // return without it.
  for (const char* service : {kWallet, kBlockProducer, kMining}) set_health(service, nullptr);
  App app = App::create(settings());
  EXPECT_FALSE(app.mainchain_wallet.has_value());
  EXPECT_EQ(app.miner, nullptr);
  EXPECT_FALSE(app.node->has_block_producer());
  const auto checked = log->find(Level::Info, "Checked existence of ");
  ASSERT_EQ(checked.size(), 1u);
  for (const char* flag : {"has_block_producer_service", "has_mining_service", "has_wallet_service"})
    EXPECT_EQ(quorvel_sim::testing::field(checked[0].fields, flag), "false") << flag;
  // A service the health service does not know is absent without a warning.
  EXPECT_EQ(log->count(Level::Warn, ""), 0u);

  // Every enforcer call would fail: the operations must not reach it.
  sim.control("grpc_fault", {{"method", "GetChainInfo"}, {"fail", {{"code", 14}, {"message", "down"}}}});
  // Code 14 is gRPC's UNAVAILABLE. A deposit that got as far as the enforcer would fail with that
  // status and not with the exact text compared below.
  sim.control("grpc_fault", {{"method", "CreateDepositTransaction"}, {"fail", {{"code", 14}, {"message", "down"}}}});
  // Both operations run while the list is built, before the first pass of the loop; each element
  // is the kind and text of one failure.
  for (auto [kind, text] : {*app_error([&] { app.runtime->block_on(app.get_new_main_address()); }),
                            *app_error([&] { app.deposit_blocking(halvern_types::address::Address{}, 1000, 10); })}) {
    EXPECT_EQ(kind, Error::Kind::NoVeskMainchainWalletClient);
    EXPECT_EQ(text, "No VESK mainchain wallet client");
  }
}

TEST_F(AppStartup, AWalletServiceNotServingIsWarnedAndLeftOut) {
  // Unlike an unknown service, one that answers with another status is warned about. Mining still
  // serves here, yet no miner is built, so the miner depends on the wallet service too.
  set_health(kWallet, 2);
  App app = App::create(settings());
  EXPECT_EQ(app.miner, nullptr);
  EXPECT_FALSE(app.mainchain_wallet.has_value());
  EXPECT_EQ(log->count(Level::Warn, std::string("Expected status Serving for ") + kWallet + ", got 2"), 1u);
  // Only the validator or the health service itself holds up the start; a wallet service that is
  // not serving does not.
  EXPECT_EQ(log->count(Level::Warn, "Waiting for VESK mainchain service(s)"), 0u);
}

TEST_F(AppStartup, WaitsForTheValidatorServiceAndTheHealthService) {
  struct Case {
    const char* name;
    std::function<void()> break_it;
    std::function<void()> mend_it;
    std::string status;  // what the waiting line's `status` holds
  };
  // The first two cases expect the same status text, because a validator that is unknown and one
  // that is not serving are treated alike. The third carries the gRPC status for an unimplemented
  // call, as the health service itself is missing.
  const Case cases[] = {
      {"validator not serving", [&] { set_health(kValidator, 2); }, [&] { set_health(kValidator, 1); },
       std::string("code: 'The operation was aborted', message: \"") + kValidator +
           " is not supported in mainchain client\""},
      {"validator unknown", [&] { set_health(kValidator, nullptr); }, [&] { set_health(kValidator, 1); },
       std::string("code: 'The operation was aborted', message: \"") + kValidator +
           " is not supported in mainchain client\""},
      {"no health service", [&] { sim.control("set_health_missing", {{"missing", true}}); },
       [&] { sim.control("set_health_missing", {{"missing", false}}); }, "code: 'Operation is not implemented or not supported'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case opens a new App, so it gets a new directory. Declared before the future and the
    // App, it is removed after both are gone.
    platform::lmdb::testing::TempDir here{"quorvel-app"};
    Settings s = quorvel_sim::testing::app_settings(here.path(), sim);
    // The log is shared by all cases, so earlier warnings must be discounted. If the first case
    // left 3, the second waits until the count is at least 5. The count is taken before the fault
    // is set, so no new line is missed.
    const std::size_t before = log->count(Level::Warn, "Waiting for VESK mainchain service(s)");
    c.break_it();
    std::future<App> pending = create_async(std::move(s));
    // Two rounds failed: it keeps trying.
    EXPECT_TRUE(eventually([&] { return log->count(Level::Warn, "Waiting for VESK mainchain service(s)") >= before + 2; }));
    // A zero wait only polls: timeout means App::create is still running after two failed rounds.
    EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
    const auto waiting = log->find(Level::Warn, "Waiting for VESK mainchain service(s)").back();
    EXPECT_EQ(quorvel_sim::testing::field(waiting.fields, "url"), sim.url("grpc"));
    EXPECT_NE(quorvel_sim::testing::field(waiting.fields, "status").find(c.status), std::string::npos)
        << quorvel_sim::testing::field(waiting.fields, "status");
    c.mend_it();
    ASSERT_EQ(pending.wait_for(60s), std::future_status::ready);
    App app = pending.get();
    // The optional services were serving throughout, so a start that had to wait must still end
    // with a miner.
    EXPECT_NE(app.miner, nullptr);
  }
}

TEST_F(AppStartup, AStopEndsTheWaitWithIo) {
  // The fault is never mended, so only the stop can end the wait.
  sim.control("set_health_missing", {{"missing", true}});
  std::stop_source stop;
  std::future<App> pending = create_async(settings(), stop.get_token());
  // Waiting for the first warning makes sure the stop arrives once the waiting has begun, not
  // before App::create reaches it.
  EXPECT_TRUE(eventually([&] { return log->count(Level::Warn, "Waiting for VESK mainchain service(s)") >= 1; }));
  stop.request_stop();
  ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
  // get() rethrows on this thread the exception that App::create threw on its own.
  auto failure = app_error([&] { pending.get(); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->first, Error::Kind::Io);
  EXPECT_NE(failure->second.find("io error: "), std::string::npos) << failure->second;
}

TEST_F(AppStartup, UserInformationInTheUrlIsNeverShown) {
  Settings s = settings();
  const std::string url = sim.url("grpc");
  // The scheme's 7 characters are cut off and written again in front of the user information, so
  // host and port still name the running simulator.
  s.mainchain_grpc_url = "http://user:secret@" + url.substr(std::string("http://").size());
  auto failure = app_error([&] { App::create(std::move(s)); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->first, Error::Kind::VeskMainchain);
  EXPECT_EQ(failure->second.find("secret"), std::string::npos) << failure->second;
  EXPECT_NE(failure->second.find("***@"), std::string::npos) << failure->second;
  // The masked form must appear in the connecting line as well as in the error, since both carry
  // the URL.
  EXPECT_TRUE(log->any_holds("Connecting to mainchain at http://***@"));
  EXPECT_FALSE(log->any_holds("secret"));
}

TEST_F(AppStartup, TheMnemonicFileSeedsTheWallet) {
  // Line breaks and repeated blanks around the words do not change the phrase.
  std::string messy = std::string("  ") + quorvel_sim::testing::kPhrase + "\n";
  // The phrase starts at index 2, after the two added blanks. Searching from index 3 skips those
  // and finds the blank after the first word, which is then doubled.
  messy.replace(messy.find(' ', 3), 1, "  ");
  Settings s = settings();
  s.mnemonic_seed_phrase_path = quorvel_sim::testing::write_file(dir.path() / "phrase.txt", messy);
  App app = App::create(std::move(s));

  platform::lmdb::testing::TempDir other{"quorvel-app"};
  // This wallet takes the clean phrase directly, without an App. Matching addresses and game keys
  // show that the file gave the same seed.
  const halvern::wallet::Wallet bare = halvern::wallet::Wallet::open(other.path() / "wallet.mdb");
  bare.set_seed_from_mnemonic(quorvel_sim::testing::kPhrase);
  EXPECT_EQ(app.wallet.get_or_generate_last_address(), bare.get_or_generate_last_address());
  EXPECT_EQ(app.wallet.game_account_key(), bare.game_account_key());
  EXPECT_FALSE(log->any_holds("abandon"));
}

TEST_F(AppStartup, AMissingMnemonicFileFailsBeforeAnyEnforcerCall) {
  // With the health service missing, a start that asked the enforcer first would wait without end,
  // as no stop token is passed. Returning at all shows that the file is read earlier.
  sim.control("set_health_missing", {{"missing", true}});
  Settings s = settings();
  s.mnemonic_seed_phrase_path = dir.path() / "absent.txt";
  auto failure = app_error([&] { App::create(std::move(s)); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->first, Error::Kind::Io);
  EXPECT_NE(failure->second.find("No such file or directory"), std::string::npos) << failure->second;
  EXPECT_EQ(log->count(Level::Warn, "Waiting for VESK mainchain service(s)"), 0u);
  EXPECT_EQ(log->count(Level::Info, "Connecting to mainchain at"), 0u);
}

TEST_F(AppStartup, OnlyTheLastCopyEndsTheRefreshTask) {
  // The optional lets the test destroy the last App at a chosen point; the weak pointers watch the
  // task and the node without keeping them alive.
  std::optional<App> app(App::create(settings()));
  std::weak_ptr<RefreshTask> task = app->task_handle;
  std::weak_ptr<Node> node = app->node;
  // Copies dropped on several threads at once, one of them kept.
  std::vector<App> copies(8, *app);
  std::vector<std::thread> threads;
  // Each copy is moved into its thread and destroyed there. The moved-from elements of the vector
  // outlive the reset below, so the final checks hold only if they keep no share of the task or
  // node.
  for (App& copy : copies) threads.emplace_back([c = std::move(copy)]() mutable { App gone = std::move(c); });
  for (auto& t : threads) t.join();
  ASSERT_FALSE(task.expired());
  // The locked pointer lives only for this statement, so it does not hold the task when the last
  // App goes.
  EXPECT_FALSE(task.lock()->is_finished());
  app.reset();
  // The task is gone before the node is released: nothing keeps the node.
  EXPECT_TRUE(task.expired());
  EXPECT_TRUE(node.expired());
}

}  // namespace
}  // namespace quorvel_node::app
