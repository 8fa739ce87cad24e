// The application's game view and moves with the game on, against the simulated L1 started as a
// separate process: a game deposit reaches the account, buys are refused or posted and applied,
// a kept entry posted by someone else is applied too, a cash-out is paid in a later coinbase,
// and a configured producer key makes templates without a wallet seed. The game configuration
// belongs to the process, so one simulated L1 serves the whole program; every wait is bounded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "app/app/app.hpp"
#include "lib/game/config.hpp"
#include "platform/log/log.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/captured_log.hpp"
#include "tests/support/sim_process.hpp"

namespace quorvel_node::app {
namespace {

using namespace std::chrono_literals;
using quorvel_sim::testing::Captured;
using quorvel_sim::testing::eventually;
using quorvel_sim::testing::SimProcess;

constexpr uint32_t kOpensAfter = 3;  // L1 blocks between start-up and the game's first block

// The producer key every block of this program names.
quorvel_core::entry::XOnlyKey producer_key() {
  return quorvel_core::entry::KeyPair::from_secret(std::array<uint8_t, 32>{7})->xonly();
}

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

class AppGame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sim_ = new SimProcess();
    halvern::game::Config config;
    config.start_height = sim_->control("tip").at("height").get<uint32_t>() + kOpensAfter;
    config.l1_rpc_url = sim_->url("l1_rpc");
    config.producer_key = producer_key();
    ASSERT_EQ(halvern::game::set_config(config), std::nullopt);
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }

  AppGame() { platform::log::set_sink(log); }
  ~AppGame() override {
    apps_.clear();
    platform::log::set_sink(nullptr);
    std::filesystem::remove_all(root_);
  }

  App& make_app(bool seed = true) {
    const auto dir = root_ / std::to_string(apps_.size());
    std::filesystem::create_directories(dir);
    Settings settings = quorvel_sim::testing::app_settings(dir, sim());
    if (seed) {
      settings.mnemonic_seed_phrase_path = dir / "mnemonic";
      quorvel_sim::testing::write_file(*settings.mnemonic_seed_phrase_path, quorvel_sim::testing::kPhrase);
    }
    apps_.push_back(std::make_unique<App>(App::create(std::move(settings))));
    return *apps_.back();
  }

  static SimProcess& sim() { return *sim_; }
  App& app() { return *apps_.front(); }
  template <class T>
  T run(boost::asio::awaitable<T> body) {
    return app().runtime->block_on(std::move(body));
  }
  play::GameView view() { return run(app().game_view()); }

  // One `mine` whose request the next L1 block carries.
  MinedBlock produce() {
    const std::size_t before = log->count(platform::log::Level::Info, "attempt BMM: created TX");
    auto mining = app().local_pool->spawn(app().mine(std::nullopt));
    EXPECT_TRUE(eventually([&] { return log->count(platform::log::Level::Info, "attempt BMM: created TX") > before; }));
    sim().control("mine");
    return run(mining.join());
  }
  // Produces blocks until `done` holds, at most `limit` of them.
  template <class F>
  bool produce_until(F done, int limit = 6) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      produce();
    }
    return done();
  }

  std::string refusal(boost::asio::awaitable<play::Move> move) {
    auto failed = app_error(*app().runtime, std::move(move));
    if (!failed) return "";
    EXPECT_EQ(failed->kind(), Error::Kind::Game);
    return failed->what();
  }

  static inline SimProcess* sim_ = nullptr;
  std::shared_ptr<Captured> log = std::make_shared<Captured>();
  std::filesystem::path root_ =
      std::filesystem::temp_directory_path() / ("quorvel-app-game-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::vector<std::unique_ptr<App>> apps_;
};

TEST_F(AppGame, DepositBuysAndCashOutEndToEnd) {
  make_app();
  sim().control("mine", {{"blocks", kOpensAfter}});
  run(app().game_deposit(5'000'000, 1'000));
  sim().control("mine");
  produce();
  ASSERT_TRUE(produce_until([&] { return view().account().has_value(); }));
  play::GameView game = view();
  EXPECT_EQ(game.account()->balance_sats, 5'000'000u);
  const uint64_t price = game.preview.price;

  // Refusals, none of which draws a nonce or posts anything.
  EXPECT_EQ(refusal(app().game_buy(0, std::nullopt, std::nullopt)), "a buy is for 1 to 1000 keys");
  EXPECT_EQ(refusal(app().game_buy(1'001, std::nullopt, std::nullopt)), "a buy is for 1 to 1000 keys");
  EXPECT_EQ(refusal(app().game_buy(1, price - 1, std::nullopt)),
            fmt::format("the price is {} sats per key, above the limit of {}", price, price - 1));
  EXPECT_EQ(refusal(app().game_buy(1'000, std::nullopt, std::nullopt)),
            fmt::format("the game account holds 5000000 sats; 1000 keys cost {} at the current price", price * 1'000));

  // A posted buy at a limit equal to the price: its L1 transaction carries the entry.
  const play::Move bought = run(app().game_buy(2, price, std::nullopt));
  ASSERT_TRUE(bought.txid);
  EXPECT_EQ(bought.nonce, 1u);
  EXPECT_EQ(bought.max_price_sats, price);
  EXPECT_EQ(bought.expires, game.preview.clock + 3);
  const std::string carrier = sim().control("mine").at(0);
  const auto txids = sim().control("block", {{"hash", carrier}}).at("txids");
  EXPECT_NE(std::find(txids.begin(), txids.end(), bought.txid->to_string()), txids.end());
  ASSERT_TRUE(produce_until([&] {
    auto confirmed = view().confirmed_account();
    return confirmed && confirmed->keys == 2;
  }));
  EXPECT_EQ(view().confirmed_account()->nonce, 1u);

  // A kept buy, posted by the test as the only output of an L1 transaction.
  const play::Move kept = run(app().buy(1, std::nullopt, std::nullopt));
  ASSERT_TRUE(kept.entry);
  EXPECT_EQ(kept.nonce, 2u);
  EXPECT_EQ(kept.max_price_sats, play::default_max_price(view().preview));
  sim().control("add_transaction", {{"outputs", {{{"script", "6a4c80" + *kept.entry}}}}, {"fee_sats", 500}});
  sim().control("mine");
  ASSERT_TRUE(produce_until([&] {
    auto confirmed = view().confirmed_account();
    return confirmed && confirmed->nonce == 2;
  }));
  EXPECT_EQ(view().confirmed_account()->keys, 3u);

  // A cash-out of everything to a new wallet address, paid in a later block's coinbase.
  const play::Move cashed = run(app().game_cashout(0, std::nullopt, std::nullopt));
  ASSERT_TRUE(cashed.txid && cashed.dest);
  EXPECT_EQ(cashed.amount_sats, 0u);
  EXPECT_TRUE(app().wallet.get_addresses().contains(*cashed.dest));
  sim().control("mine");
  EXPECT_TRUE(produce_until(
      [&] {
        for (const auto& [outpoint, output] : app().wallet.get_utxos())
          if (output.address == *cashed.dest) return true;
        return false;
      },
      12));
}

TEST_F(AppGame, AProducerKeyNeedsNoSeedAndTheViewHasNoOwnAccountWithoutOne) {
  App& bare = make_app(false);
  const BlockTemplate block = bare.runtime->block_on(bare.build_block_template(std::nullopt));
  EXPECT_EQ(block.header.producer, producer_key());
  EXPECT_NE(block.header.game_hash, (std::array<uint8_t, 32>{}));
  const play::GameView game = bare.runtime->block_on(bare.game_view());
  EXPECT_EQ(game.account_key, std::nullopt);
  EXPECT_EQ(game.account(), std::nullopt);
  EXPECT_EQ(game.confirmed_account(), std::nullopt);
}

}  // namespace
}  // namespace quorvel_node::app
