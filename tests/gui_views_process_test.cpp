// The window's views II against a real App over the simulated L1 process, drawn frame by frame
// in the headless harness: the block explorer, the Parent Chain tab (info, deposit,
// withdrawal), the Withdrawals tab, the Coins tab and the transaction builder, and the mempool
// explorer pricing what they send. Blocks come from `App::mine`, its BMM request carried by the
// simulator's next L1 block. Every wait is bounded by frames and a deadline; all traffic is on
// loopback.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <imgui.h>

#include "app/app/app.hpp"
#include "app/gui/block_explorer.hpp"
#include "app/gui/coins.hpp"
#include "app/gui/mempool_explorer.hpp"
#include "app/gui/parent_chain.hpp"
#include "app/gui/testing/harness.hpp"
#include "app/gui/withdrawals.hpp"
#include "lib/state/test_support.hpp"
#include "platform/lmdb/test_support.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/captured_log.hpp"

namespace quorvel_node::gui {
namespace {

using namespace std::chrono_literals;
using app::App;
using halvern_types::address::Address;
using halvern_types::transaction::outpoint::OutPoint;
using platform::log::Level;
using quorvel_sim::testing::AppLog;
using quorvel_sim::testing::eventually;
using quorvel_sim::testing::SimProcess;
using testing::Harness;

constexpr uint64_t kCoin = 100'000'000;
constexpr const char* kWalletService = "vesk.mainchain.v1.WalletService";

// Draws `view` in a window filling the harness's display, as the shell's central panel does.
template <class F>
std::function<void()> full_window(F view) {
  return [view] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("view", nullptr, ImGuiWindowFlags_NoDecoration);
    view();
    ImGui::End();
  };
}

class GuiViews : public ::testing::Test {
 protected:
  GuiViews() { platform::log::set_sink(log); }
  ~GuiViews() override {
    app.reset();
    platform::log::set_sink(nullptr);
  }

  App& make_app(bool wallet_service = true) {
    if (!wallet_service) sim.control("set_health", {{"service", kWalletService}, {"status", nullptr}});
    app::Settings s = quorvel_sim::testing::app_settings(dir.path(), sim);
    s.mnemonic_seed_phrase_path = quorvel_sim::testing::write_file(dir.path() / "phrase", quorvel_sim::testing::kPhrase);
    s.enforcer_call_timeout = 3s;
    app.emplace(App::create(std::move(s)));
    return *app;
  }

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return app->runtime->block_on(std::move(op));
  }

  platform::bitcoin::BlockHash sim_tip() const {
    return platform::bitcoin::BlockHash::parse(sim.control("tip").at("hash").get<std::string>());
  }

  bool follows_sim() const {
    const auto tip = sim_tip();
    const halvern::node::Node& node = *app->node;
    return eventually([&] {
      auto info = node.archive().side_tips().get_mainchain_tip(node.env().begin_read()).header_info;
      return info && info->block_hash == tip;
    });
  }

  // One block from `App::mine` on the pinned pool, as the bottom bar's button runs it: once its
  // BMM request is made, the simulator mines the L1 block that carries it.
  void mine() {
    const size_t before = log->count(Level::Info, "attempt BMM: created TX");
    auto mining = app->local_pool->spawn(app->mine(std::nullopt));
    EXPECT_TRUE(eventually([&] { return log->count(Level::Info, "attempt BMM: created TX") > before; }));
    sim.control("mine");
    run(mining.join());
  }

  bool in_cache(const OutPoint& outpoint) const {
    std::shared_lock lock(app->utxos->mutex);
    return app->utxos->utxos.contains(outpoint);
  }

  // A coin of `value` paid to `address` by a connected block (taking over an L1 deposit).
  OutPoint chain_coin(const Address& address, uint64_t value) {
    sim.control("deposit", {{"address", address.as_base58()}, {"value_sats", value}, {"fee_sats", 1000}});
    sim.control("mine");
    mine();
    const auto found = app->node->get_utxos_by_addresses({address});
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? OutPoint{} : found.begin()->first;
  }
  // The same for a new wallet address, once the wallet refresh has it in the cache.
  OutPoint wallet_coin(uint64_t value) {
    const OutPoint coin = chain_coin(app->wallet.get_new_address(), value);
    EXPECT_TRUE(eventually([&] { return in_cache(coin); }));
    return coin;
  }

  // Whether some label or field of the last frame shows exactly `text`.
  static bool shows_exactly(const Harness& h, std::string_view text) {
    for (const auto& item : h.items())
      if (item.text == text) return true;
    return false;
  }

  SimProcess sim;
  platform::lmdb::testing::TempDir dir{"quorvel-gui-views"};
  std::shared_ptr<AppLog> log = std::make_shared<AppLog>();
  halvern::state::testing::Wallet stranger;
  std::optional<App> app;
};

TEST_F(GuiViews, BlockExplorerStepsBetweenTheFirstBlockAndTheTip) {
  make_app();
  ASSERT_TRUE(follows_sim());
  for (int i = 0; i < 3; ++i) mine();
  ASSERT_EQ(app->node->try_get_height(), 2u);
  block_explorer::BlockExplorer explorer(*app);
  Harness h(full_window([&] { explorer.show(&*app); }));
  ASSERT_TRUE(h.wait_until([&] { return h.find_text("Block hash:       ").has_value(); }));
  EXPECT_EQ(explorer.height(), 2u);
  EXPECT_TRUE(h.find_text("Accumulator { leaves: ").has_value());

  // ">" at the tip does nothing.
  ASSERT_TRUE(h.click(">"));
  EXPECT_EQ(explorer.height(), 2u);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.click("<"));
  EXPECT_EQ(explorer.height(), 0u);  // "<" at 0 does nothing
  ASSERT_TRUE(h.wait_until([&] { return shows_exactly(h, "Prev side:        None"); }));
  EXPECT_TRUE(shows_exactly(h, "Body size limit:   8 MiB"));
  EXPECT_TRUE(shows_exactly(h, "Body sigops limit: 42800"));

  // A new block moves "latest" to it.
  mine();
  ASSERT_TRUE(h.wait_until([&] {
    explorer.latest();
    return explorer.height() == 3;
  }));
  ASSERT_TRUE(h.wait_until([&] { return h.find_text("Prev side:        Some(").has_value(); }));
  ASSERT_TRUE(h.click("latest"));
  EXPECT_EQ(explorer.height(), 3u);
}

TEST_F(GuiViews, InfoShowsTheTipAndWealthAndAFailedRefreshAsItsError) {
  make_app();
  ASSERT_TRUE(follows_sim());
  // The first refresh waits on a stalled GetChainTip: spinner, no rows, "Refresh" disabled.
  sim.control("grpc_fault", {{"method", "GetChainTip"}, {"stall", true}});
  parent_chain::ParentChain tab(*app);
  tab.tab = parent_chain::Tab::Info;
  Harness h(full_window([&] { tab.show(&*app); }));
  h.step(2);
  EXPECT_TRUE(h.shows("Refreshing parent chain info..."));
  ASSERT_TRUE(h.find("Refresh"));
  EXPECT_FALSE(h.find("Refresh")->enabled);
  EXPECT_FALSE(h.find("Mainchain tip height: "));
  // The call is bounded: it ends with the error in place of the rows.
  ASSERT_TRUE(h.wait_until([&] { return h.find_text("deadline has elapsed").has_value(); }));
  sim.control("clear_grpc_faults");

  ASSERT_TRUE(h.click("Refresh"));
  ASSERT_TRUE(h.wait_until([&] { return h.find("Mainchain tip height: ").has_value(); }));
  EXPECT_FALSE(h.find_text("deadline has elapsed"));
  EXPECT_TRUE(h.find("Refresh")->enabled);
  EXPECT_TRUE(shows_exactly(h, sim_tip().to_string()));
  EXPECT_TRUE(shows_exactly(h, "0 BTC"));  // no deposit yet

  // A gRPC failure replaces the rows by the error's text.
  sim.control("grpc_fault", {{"method", "GetChainTip"}, {"fail", {{"code", 14}, {"message", "enforcer down"}}}});
  ASSERT_TRUE(h.click("Refresh"));
  ASSERT_TRUE(h.wait_until([&] { return h.find_text("enforcer down").has_value(); }));
  EXPECT_FALSE(h.find("Mainchain tip height: "));
  sim.control("clear_grpc_faults");
}

TEST_F(GuiViews, DepositCreatesTheL1TransactionThatCreditsTheWallet) {
  make_app();
  ASSERT_TRUE(follows_sim());
  parent_chain::ParentChain tab(*app);
  Harness h(full_window([&] { tab.show(&*app); }));
  h.step(2);
  EXPECT_FALSE(h.find("deposit/deposit")->enabled);  // both fields empty
  tab.transfer.deposit.amount = "1.5";
  tab.transfer.deposit.fee = "0.0001";
  h.step();
  const uint64_t before = app->wallet.get_balance().total_sats;
  ASSERT_TRUE(h.click("deposit/deposit"));
  ASSERT_TRUE(h.wait_until([&] { return h.find_text("Deposit transaction created: ").has_value(); }));
  EXPECT_TRUE(tab.transfer.deposit.amount.empty());
  EXPECT_TRUE(tab.transfer.deposit.fee.empty());
  EXPECT_EQ(log->count(Level::Info, "Deposit transaction created: "), 1u);

  sim.control("mine");
  mine();
  EXPECT_TRUE(eventually([&] { return app->wallet.get_balance().total_sats == before + 150'000'000; }));
}

TEST_F(GuiViews, DepositWithoutAWalletClientShowsTheErrorUntilDismissed) {
  make_app(/*wallet_service=*/false);
  parent_chain::transfer::Deposit deposit;
  deposit.amount = "1";
  deposit.fee = "0.001";
  {
  Harness h(full_window([&] { deposit.show(&*app); }));
  h.step();
  ASSERT_TRUE(h.click("deposit"));
  ASSERT_TRUE(h.wait_until([&] { return h.find_text("Error: ").has_value(); }));
  const auto error = h.find_text("Error: ");
  EXPECT_EQ(error->text, "Error: No VESK mainchain wallet client");
  EXPECT_EQ(error->colour, (probe::Rgba{255, 0, 0, 255}));
  ASSERT_TRUE(h.click("Dismiss"));
  h.step();
  EXPECT_EQ(deposit.amount, "1");
  EXPECT_EQ(deposit.fee, "0.001");
  EXPECT_TRUE(h.find("deposit").has_value());
  }

  // "generate" of a mainchain address fails the same way, logged, the text kept.
  parent_chain::transfer::Withdrawal withdrawal;
  withdrawal.mainchain_address = "typed";
  Harness w(full_window([&] { withdrawal.show(&*app); }));
  w.step();
  ASSERT_TRUE(w.click("generate"));
  ASSERT_TRUE(w.wait_until([&] { return !withdrawal.generating(); }));
  EXPECT_EQ(withdrawal.mainchain_address, "typed");
  EXPECT_EQ(log->count(Level::Error, "Failed to generate mainchain address: No VESK mainchain wallet client"), 1u);
}

TEST_F(GuiViews, WithdrawalAndTransferAreSentPooledPricedAndBundled) {
  make_app();
  ASSERT_TRUE(follows_sim());
  wallet_coin(kCoin);
  wallet_coin(kCoin);
  parent_chain::ParentChain tab(*app);
  coins::Coins coins(*app);
  mempool_explorer::MemPoolExplorer mempool;
  withdrawals::Withdrawals bundle;
  enum class Show { ParentChain, Coins, Mempool, Withdrawals } shown = Show::ParentChain;
  Harness h(full_window([&] {
    switch (shown) {
      case Show::ParentChain:
        return tab.show(&*app);
      case Show::Coins:
        return coins.show(&*app);
      case Show::Mempool:
        return mempool.show(&*app);
      case Show::Withdrawals:
        return bundle.show(&*app);
    }
  }));
  h.step(2);
  auto& form = tab.transfer.withdrawal;

  // "generate" fills the mainchain address.
  ASSERT_TRUE(h.click("withdrawal/generate"));
  ASSERT_TRUE(h.wait_until([&] { return !form.mainchain_address.empty(); }));
  EXPECT_NO_THROW(platform::bitcoin::Address::parse(form.mainchain_address));

  // Not enough funds: the texts stay, one ERROR, the cause chain in red.
  form.amount = "100";
  form.fee = "0.0001";
  form.mainchain_fee = "0.0002";
  h.step();
  ASSERT_TRUE(h.click("withdrawal/withdraw"));
  ASSERT_TRUE(h.wait_until([&] { return form.outcome().has_value(); }));
  EXPECT_FALSE(form.outcome()->ok);
  EXPECT_NE(form.outcome()->text.find("not enough funds"), std::string::npos) << form.outcome()->text;
  EXPECT_EQ(form.amount, "100");
  EXPECT_EQ(log->find(Level::Error, "").size(), 1u);
  EXPECT_EQ(log->find(Level::Error, "")[0].target, "quorvel_node::gui::parent_chain::transfer");

  // Sent: the form empties and names the transaction.
  form.amount = "0.4";
  h.step();
  ASSERT_TRUE(h.click("withdrawal/withdraw"));
  ASSERT_TRUE(h.wait_until([&] { return form.outcome() && form.outcome()->ok; }));
  EXPECT_TRUE(form.amount.empty() && form.fee.empty() && form.mainchain_fee.empty() && form.mainchain_address.empty());
  EXPECT_TRUE(h.find_text("Sent in transaction ").has_value());
  const std::string sent = form.outcome()->text.substr(std::string_view("Sent in transaction ").size());

  // Pooled, priced with the typed fee.
  shown = Show::Mempool;
  ASSERT_TRUE(h.wait_until([&] { return mempool.snapshot() && mempool.snapshot()->size() == 1; }));
  h.step();
  EXPECT_TRUE(shows_exactly(h, "0.00010000 BTC"));
  EXPECT_FALSE(h.shows("invalid"));
  // The wallet picks its coins from its own records, which still hold what the pool spends:
  // the transfer waits for the withdrawal's block and the refresh that follows it (the change
  // output in the cache).
  mine();
  halvern_types::hashes::Hash sent_bytes{};
  for (size_t i = 0; i < 32; ++i) sent_bytes[i] = static_cast<uint8_t>(std::stoi(sent.substr(2 * i, 2), nullptr, 16));
  const OutPoint change = halvern_types::transaction::outpoint::Regular{halvern_types::hashes::Txid(sent_bytes), 1};
  ASSERT_TRUE(eventually([&] { return in_cache(change); }));

  // A transfer from the Coins tab, pooled with its fee.
  shown = Show::Coins;
  auto& transfer = coins.transfer_receive.transfer;
  transfer.dest = stranger.new_address().as_base58();
  transfer.amount = "0.3";
  transfer.fee = "0.0003";
  h.step();
  ASSERT_TRUE(h.click("transfer/transfer"));
  ASSERT_TRUE(h.wait_until([&] { return transfer.outcome().has_value(); }));
  ASSERT_TRUE(transfer.outcome()->ok) << transfer.outcome()->text;
  EXPECT_TRUE(transfer.dest.empty() && transfer.amount.empty() && transfer.fee.empty());
  shown = Show::Mempool;
  ASSERT_TRUE(h.wait_until([&] { return h.shows("0.00030000 BTC"); }));

  // Blocks up to the bundle's collection: the Withdrawals tab lists its output, value plus
  // mainchain fee.
  shown = Show::Withdrawals;
  for (int i = 0; i < 4 && !app->node->try_get_pending_withdrawal_bundle_only(); ++i) mine();
  ASSERT_TRUE(app->node->try_get_pending_withdrawal_bundle_only());
  ASSERT_TRUE(h.wait_until([&] { return h.shows("0.40020000 BTC"); }));
  EXPECT_FALSE(h.shows("No pending bundle"));
}

TEST_F(GuiViews, MempoolPricesAnotherWalletsTransactionFromTheChain) {
  make_app();
  ASSERT_TRUE(follows_sim());
  const Address theirs = stranger.new_address();
  const OutPoint coin = chain_coin(theirs, 50'000);
  const Address also_theirs = stranger.new_address();
  const OutPoint second_coin = chain_coin(also_theirs, 70'000);
  const halvern::state::testing::Coin spent{coin, halvern::state::testing::value_output(theirs, 50'000)};
  app->node->submit_transaction(stranger.spend({spent}, {halvern::state::testing::value_output(theirs, 45'000)}));

  mempool_explorer::MemPoolExplorer mempool;
  Harness h(full_window([&] { mempool.show(&*app); }));
  ASSERT_TRUE(h.wait_until([&] { return mempool.snapshot() && mempool.snapshot()->size() == 1; }));
  h.step();
  EXPECT_TRUE(shows_exactly(h, "0.00005000 BTC"));  // priced from the chain's UTXO set
  EXPECT_FALSE(h.shows("invalid"));
  EXPECT_TRUE(h.find_text("Txid:             ").has_value());

  // A second transaction: the list is rebuilt around the first one's row, kept as it was.
  const std::shared_ptr<const mempool_explorer::TransactionRow> first = mempool.snapshot()->rows[0];
  const halvern::state::testing::Coin second{second_coin,
                                             halvern::state::testing::value_output(also_theirs, 70'000)};
  app->node->submit_transaction(stranger.spend({second}, {halvern::state::testing::value_output(theirs, 62'000)}));
  ASSERT_TRUE(h.wait_until([&] { return mempool.snapshot()->size() == 2; }));
  int kept = 0;
  for (const auto& row : mempool.snapshot()->rows) {
    if (row->txid == first->txid) {
      kept += row == first;
    } else {
      EXPECT_EQ(row->list_fee, "0.00008000 BTC");
    }
  }
  EXPECT_EQ(kept, 1);

  // Mined: the selection points past the end of the list.
  mine();
  ASSERT_TRUE(h.wait_until([&] { return mempool.snapshot() && mempool.snapshot()->empty(); }));
  h.step();
  EXPECT_TRUE(h.shows("No transactions in mempool"));
}

TEST_F(GuiViews, ReceiveReadsOnFirstDrawAndGenerateReplacesIt) {
  make_app();
  coins::Coins coins(*app);
  Harness h(full_window([&] { coins.show(&*app); }));
  auto& receive = coins.transfer_receive.receive;
  ASSERT_TRUE(h.wait_until([&] { return std::holds_alternative<Address>(receive.address); }));
  const Address first = std::get<Address>(receive.address);
  h.step();
  EXPECT_TRUE(shows_exactly(h, first.as_base58()));
  ASSERT_TRUE(h.click("receive/generate"));
  ASSERT_TRUE(h.wait_until([&] {
    return std::holds_alternative<Address>(receive.address) && std::get<Address>(receive.address) != first;
  }));
}

TEST_F(GuiViews, TransactionBuilderComposesSignsAndSends) {
  make_app();
  ASSERT_TRUE(follows_sim());
  const OutPoint a = wallet_coin(kCoin);
  const OutPoint b = wallet_coin(2 * kCoin);
  coins::Coins coins(*app);
  coins.tab = coins::Tab::TransactionBuilder;
  auto& builder = coins.tx_builder;
  Harness h(full_window([&] { coins.show(&*app); }));
  h.step(2);
  ASSERT_TRUE(h.find("utxos/0/spend"));
  EXPECT_TRUE(h.find("utxos/1/spend"));

  // "spend" moves the first listed UTXO to "Value In"; "remove" puts it back.
  ASSERT_TRUE(h.click("utxos/0/spend"));
  h.step();
  ASSERT_EQ(builder.base_tx.inputs.size(), 1u);
  const OutPoint first = builder.base_tx.inputs[0].first;
  EXPECT_TRUE(first == a || first == b);
  EXPECT_FALSE(h.find("utxos/1/spend"));
  ASSERT_TRUE(h.click("spent_utxos/0/remove"));
  h.step();
  EXPECT_TRUE(builder.base_tx.inputs.empty());
  ASSERT_TRUE(h.find("utxos/1/spend"));

  // Spend both; an output above their value brings "Not Enough Value In".
  ASSERT_TRUE(h.click("utxos/0/spend"));
  h.step();
  ASSERT_TRUE(h.click("utxos/0/spend"));
  h.step();
  ASSERT_EQ(builder.base_tx.inputs.size(), 2u);
  builder.utxo_creator.address = stranger.new_address().as_base58();
  builder.utxo_creator.value = "4";
  h.step();
  ASSERT_TRUE(h.click("create"));
  h.step();
  EXPECT_TRUE(h.shows("Not Enough Value In"));
  EXPECT_FALSE(h.find("sign and send"));
  ASSERT_TRUE(h.click("outputs/0/remove"));
  h.step();
  EXPECT_FALSE(h.shows("Not Enough Value In"));

  // A withdrawal output counts value plus mainchain fee.
  builder.utxo_creator.utxo_type = coins::utxo_creator::UtxoType::Withdrawal;
  builder.utxo_creator.value = "1";
  builder.utxo_creator.main_address = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";
  builder.utxo_creator.main_fee = "0.5";
  h.step();
  ASSERT_TRUE(h.click("create"));
  h.step();
  EXPECT_EQ(builder.tx_creator.value_out, 150'000'000u);
  EXPECT_TRUE(shows_exactly(h, "Total: 1.50000000 BTC"));
  EXPECT_TRUE(shows_exactly(h, "fee:  1.50000000 BTC"));

  // A send the node refuses keeps the composition: an input spent meanwhile.
  builder.utxo_creator.utxo_type = coins::utxo_creator::UtxoType::Regular;
  builder.utxo_creator.value = "1.4";
  h.step();
  ASSERT_TRUE(h.click("create"));
  h.step();
  const auto duplicate = builder.base_tx.inputs[0];
  builder.base_tx.inputs.push_back(duplicate);
  h.step();
  ASSERT_TRUE(h.click("sign and send"));
  ASSERT_TRUE(h.wait_until([&] { return builder.tx_creator.outcome().has_value(); }));
  EXPECT_FALSE(builder.tx_creator.outcome()->ok);
  EXPECT_EQ(builder.base_tx.inputs.size(), 3u);
  EXPECT_EQ(builder.base_tx.outputs.size(), 2u);
  EXPECT_EQ(log->find(Level::Error, "").size(), 1u);

  // Without the duplicate it goes through and both columns empty.
  builder.base_tx.inputs.pop_back();
  h.step();
  ASSERT_TRUE(h.click("sign and send"));
  ASSERT_TRUE(h.wait_until([&] { return builder.tx_creator.outcome() && builder.tx_creator.outcome()->ok; }));
  EXPECT_TRUE(builder.base_tx.inputs.empty());
  EXPECT_TRUE(builder.base_tx.outputs.empty());
  EXPECT_EQ(app->node->get_all_transactions().size(), 1u);
}

}  // namespace
}  // namespace quorvel_node::gui
