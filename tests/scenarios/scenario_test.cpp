// The system as its users drive it: the simulated L1 and one to three `quorvel-node` processes,
// each headless on regtest with its own data directory, used only through `quorvel-node-cli`
// (and the simulator's control methods for what happens on the mainchain). Every wait is an
// answer or a log line, bounded in time.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <cctype>
#include <future>
#include <iterator>
#include <set>
#include <sstream>

#include "tests/scenarios/world.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/http_client.hpp"

namespace quorvel_scenarios {
namespace {

// Deposits `value` sats on the L1 to a new address of `node` and mines sidechain blocks until the
// wallet's balance shows it (the L1 mines on its interval).
bool fund(World& world, const Node& node, uint64_t value) {
  const std::optional<std::string> address = node.cli_ok({"get-new-address"});
  if (!address) return false;
  const std::optional<Balance> before = balance(node);
  if (!before) return false;
  world.sim().control("deposit", {{"address", *address}, {"value_sats", value}, {"fee_sats", 1000}});
  for (int i = 0; i < 10; ++i) {
    if (!mine_block(node)) return false;
    const std::optional<Balance> after = balance(node);
    if (after && after->total == before->total + value) return true;
  }
  ADD_FAILURE() << node.name() << ": the deposit of " << value << " sats never reached the balance";
  return false;
}

// The wallet's outputs paid by a coinbase.
std::vector<nlohmann::json> coinbase_outputs(const std::vector<nlohmann::json>& utxos) {
  std::vector<nlohmann::json> found;
  for (const nlohmann::json& u : utxos)
    if (u.at("outpoint").contains("Coinbase")) found.push_back(u);
  return found;
}

uint64_t value_of(const nlohmann::json& pointed) { return pointed.at("output").at("content").at("Value").get<uint64_t>(); }

void expect_no_error_lines(const Node& node) {
  const std::vector<std::string> errors = error_lines(node);
  EXPECT_TRUE(errors.empty()) << node.name() << " logged errors, the first: " << errors.front();
}

// The status of withdrawal bundle `m6id` as `get-withdrawal-bundle` shows it; "null" when the
// node has no record of it.
std::string bundle_status(const Node& node, const std::string& m6id) {
  const std::optional<nlohmann::json> found = cli_json(node, {"get-withdrawal-bundle", m6id});
  if (!found) return "";
  return found->is_null() ? "null" : found->at("status").get<std::string>();
}

// The harness itself: the crash test kills a node at random moments, the first microseconds
// after its start among them. A kill that came before the child had made its process group was
// lost and the wait after it never ended.
TEST(Child, AKillRightAfterTheStartEndsTheProgram) {
  const std::filesystem::path log = std::filesystem::temp_directory_path() / "quorvel-child-kill.out";
  for (int i = 0; i < 20; ++i) {
    Child child({"/bin/sleep", "60"}, log);
    EXPECT_EQ(child.kill(), 128 + SIGKILL);
  }
  std::filesystem::remove(log);
}

// Mines sidechain blocks, at most `limit`, until `done` holds.
bool mine_until(const Node& node, const std::string& what, const std::function<bool()>& done, int limit = 6) {
  for (int i = 0; i < limit; ++i) {
    if (done()) return true;
    if (!mine_block(node)) return false;
  }
  if (done()) return true;
  ADD_FAILURE() << node.name() << ": " << what << " after " << limit << " blocks";
  return false;
}

// One sidechain block while the L1 mines only when asked: `mine` runs until the node has made its
// BMM request, which the test then has the L1 mine. Whether a block was produced.
bool produce(World& world, Node& node) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const size_t from = node.lines().size();
    std::future<Outcome> mining = std::async(std::launch::async, [&node] { return node.cli({"mine"}); });
    const bool requested = node.wait_line("attempt BMM: created TX", 60s, from).has_value();
    if (requested) world.sim().control("mine");
    const Outcome outcome = mining.get();
    if (outcome.status == 0) return true;
    if (!requested || outcome.err.find("no block was produced") == std::string::npos) {
      ADD_FAILURE() << node.name() << ": mine: status " << outcome.status << "\n" << outcome.err;
      return false;
    }
  }
  ADD_FAILURE() << node.name() << ": no block after 5 mine attempts";
  return false;
}

// Produces blocks, at most `limit`, until `done` holds.
bool produce_until(World& world, Node& node, const std::string& what, const std::function<bool()>& done,
                   int limit = 6) {
  for (int i = 0; i < limit; ++i) {
    if (done()) return true;
    if (!produce(world, node)) return false;
  }
  if (done()) return true;
  ADD_FAILURE() << node.name() << ": " << what << " after " << limit << " blocks";
  return false;
}

// `game-my-account`'s confirmed (or, with `preview`, the preview's) member `field`.
uint64_t my_account(const Node& node, const std::string& field, bool preview = false) {
  const std::optional<nlohmann::json> account = cli_json(node, {"game-my-account"});
  if (!account) return 0;
  return (preview ? account->at("preview") : *account).at(field).get<uint64_t>();
}

TEST(Scenario, StartsAnswersStopsAndStartsAgainOnItsDirectory) {
  World world;
  Node& node = world.add_node("node");
  ASSERT_TRUE(node.start());
  EXPECT_EQ(node.cli_ok({"get-blockcount"}), "0");
  EXPECT_EQ(best_hash(node), "null");
  EXPECT_EQ(node.stop(), 0);
  // A clean stop logs no error on the way down either.
  expect_no_error_lines(node);

  // What the operator finds in the data directory: the node's and the wallet's environments and
  // today's log file.
  EXPECT_TRUE(std::filesystem::is_directory(node.datadir() / "data.mdb"));
  EXPECT_TRUE(std::filesystem::exists(node.datadir() / "wallet.mdb"));
  EXPECT_TRUE(std::filesystem::is_directory(node.datadir() / "logs" / "v0.18.6"));

  // The second run ends as Ctrl-C on a console ends it.
  ASSERT_TRUE(node.start());
  EXPECT_EQ(node.cli_ok({"get-blockcount"}), "0");
  EXPECT_EQ(node.interrupt(), 0);
  EXPECT_FALSE(node.lines_with("Shutting down due to process interruption").empty());
  expect_no_error_lines(node);
}

TEST(Scenario, MinesTenBlocksEachCommittedOnTheL1AndPaysTheMinersFees) {
  World world;
  Node& node = world.add_node("miner");
  ASSERT_TRUE(node.start());
  ASSERT_TRUE(seed_wallet(node));
  ASSERT_TRUE(fund(world, node, 1'000'000));

  // From here each block carries one transfer to the wallet itself, whose fee the block pays to
  // the miner: the fees differ, so each fee output can be told apart.
  std::set<uint64_t> fees;
  for (uint32_t height = *block_count(node); height < 10; ++height) {
    const std::optional<std::string> address = node.cli_ok({"get-new-address"});
    ASSERT_TRUE(address);
    const uint64_t fee = 1'000 + height;
    ASSERT_TRUE(node.cli_ok({"create-transfer", *address, "--value-sats", "10000", "--fee-sats", std::to_string(fee)}));
    ASSERT_TRUE(mine_block(node));
    fees.insert(fee);
  }
  ASSERT_EQ(block_count(node), 10u);

  // Every block of the active chain (heights count from 0) is committed by a block of the
  // simulated L1's active chain.
  for (uint32_t height = 0; height < 10; ++height) {
    const std::optional<nlohmann::json> hash = cli_json(node, {"get-block-hash", std::to_string(height)});
    ASSERT_TRUE(hash && hash->is_string()) << height;
    const std::optional<nlohmann::json> inclusions = cli_json(node, {"get-bmm-inclusions", hash->get<std::string>()});
    ASSERT_TRUE(inclusions && !inclusions->empty()) << "block " << height << " has no BMM inclusion";
    bool active = false;
    for (const nlohmann::json& main_hash : *inclusions)
      active = active || world.sim().control("block", {{"hash", main_hash}}).at("active").get<bool>();
    EXPECT_TRUE(active) << "block " << height << " is committed only off the L1's active chain";
  }

  // The miner's fee outputs are the wallet's: each transfer may spend the earlier ones, so only
  // fees the wallet got (and the last block's, which nothing spent yet) stand as unspent outputs.
  const std::optional<std::vector<nlohmann::json>> utxos = sorted_list(node, "list-utxos");
  const std::optional<std::vector<nlohmann::json>> mine = sorted_list(node, "get-wallet-utxos");
  ASSERT_TRUE(utxos && mine);
  std::set<uint64_t> paid;
  for (const nlohmann::json& u : coinbase_outputs(*utxos)) paid.insert(value_of(u));
  EXPECT_TRUE(paid.contains(*fees.rbegin()));
  for (uint64_t value : paid) EXPECT_TRUE(fees.contains(value)) << value;
  EXPECT_EQ(coinbase_outputs(*mine), coinbase_outputs(*utxos));
  expect_no_error_lines(node);
}

TEST(Scenario, AnL1DepositReachesTheBalanceAfterItsL1BlockAndOneSidechainBlock) {
  World world(0ms);  // the test mines the L1 itself, to see the deposit's block
  Node& node = world.add_node("node");
  ASSERT_TRUE(node.start());
  ASSERT_TRUE(seed_wallet(node));
  const std::optional<std::string> address = node.cli_ok({"get-new-address"});
  ASSERT_TRUE(address);
  // The form a user hands to an L1 wallet names the slot and checks the address.
  const std::optional<std::string> deposit_address = node.cli_ok({"format-deposit-address", *address});
  ASSERT_TRUE(deposit_address);
  EXPECT_TRUE(deposit_address->starts_with("s88_" + *address + "_")) << *deposit_address;

  world.sim().control("deposit", {{"address", *address}, {"value_sats", 250'000}, {"fee_sats", 1000}});
  world.sim().control("mine");
  world.sim().control("set_mining_interval", {{"milliseconds", 200}});  // for the BMM of the next block
  EXPECT_EQ(balance(node)->total, 0u);
  ASSERT_TRUE(mine_block(node));
  const std::optional<Balance> after = balance(node);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->total, 250'000u);
  EXPECT_EQ(after->available, 250'000u);
  const std::optional<std::vector<nlohmann::json>> utxos = sorted_list(node, "get-wallet-utxos");
  ASSERT_TRUE(utxos);
  ASSERT_EQ(utxos->size(), 1u);
  EXPECT_TRUE(utxos->front().at("outpoint").contains("Deposit"));
  EXPECT_EQ(utxos->front().at("output").at("address"), *address);
  EXPECT_EQ(cli_json(node, {"sidechain-wealth"}), 250'000u);
  expect_no_error_lines(node);
}

TEST(Scenario, ATransferFromOneNodeReachesTheOtherOverQuicAndItsBalanceAfterABlock) {
  World world;
  Node& a = world.add_node("a");
  Node& b = world.add_node("b");
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  ASSERT_TRUE(seed_wallet(a));
  ASSERT_TRUE(seed_wallet(b));
  ASSERT_TRUE(fund(world, a, 500'000));
  const std::optional<std::string> b_p2p = b.p2p_addr();
  ASSERT_TRUE(b_p2p);
  ASSERT_TRUE(a.cli_ok({"connect-peer", *b_p2p}));
  ASSERT_TRUE(wait_same_tip({&a, &b}, *block_count(a)));

  const std::optional<std::string> dest = b.cli_ok({"get-new-address"});
  ASSERT_TRUE(dest);
  const std::optional<std::string> txid =
      a.cli_ok({"create-transfer", *dest, "--value-sats", "120000", "--fee-sats", "1500"});
  ASSERT_TRUE(txid);
  ASSERT_TRUE(wait_for("the transfer in b's mempool", 30s, [&] {
    const Outcome pool = b.cli({"list-mempool"});
    return pool.status == 0 && pool.out.find(*txid) != std::string::npos;
  }));

  const uint32_t height = *block_count(a) + 1;
  ASSERT_TRUE(mine_block(a));
  ASSERT_TRUE(wait_same_tip({&a, &b}, height));
  ASSERT_TRUE(wait_for("b's balance", 30s, [&] {
    const std::optional<Balance> got = balance(b);
    return got && got->total == 120'000;
  }));
  // A keeps the change less the fee; as the block's miner it is paid the fee back in the coinbase.
  const std::optional<std::vector<nlohmann::json>> a_coins = sorted_list(a, "get-wallet-utxos");
  ASSERT_TRUE(a_coins);
  std::multiset<uint64_t> values;
  for (const nlohmann::json& coin : *a_coins) values.insert(value_of(coin));
  EXPECT_EQ(values, (std::multiset<uint64_t>{1'500, 500'000 - 120'000 - 1'500}));
  EXPECT_EQ(balance(a)->total, 500'000u - 120'000u);
  expect_no_error_lines(a);
  expect_no_error_lines(b);
}

TEST(Scenario, AWithdrawalIsBundledProposedToTheL1ConfirmedThereAndPaidOut) {
  World world;
  Node& node = world.add_node("node");
  ASSERT_TRUE(node.start());
  ASSERT_TRUE(seed_wallet(node));
  ASSERT_TRUE(fund(world, node, 1'000'000));
  const std::string main_address = world.sim().control("new_address").get<std::string>();
  ASSERT_TRUE(node.cli_ok({"create-withdrawal", main_address, "--amount-sats", "300000", "--fee-sats", "1000",
                           "--mainchain-fee-sats", "2000"}));

  // Blocks until the chain has bundled the withdrawal output (a bundle is due from height 4 on) and
  // the block that did so has proposed the bundle to the L1.
  nlohmann::json proposed = nlohmann::json::array();
  ASSERT_TRUE(mine_until(node, "no bundle proposed", [&] {
    proposed = world.sim().control("proposed_bundles");
    return !proposed.empty();
  }));
  ASSERT_EQ(proposed.size(), 1u);
  const std::string m6id = proposed[0].at("m6id").get<std::string>();
  EXPECT_EQ(bundle_status(node, m6id), "Pending");

  // The pending bundle spends the withdrawal output, which is still unspent, and pays its value to
  // the L1 address after the fee output (its mainchain fee, 8 bytes big-endian) and the commitment.
  const std::optional<nlohmann::json> pending = cli_json(node, {"pending-withdrawal-bundle"});
  ASSERT_TRUE(pending && !pending->is_null());
  ASSERT_EQ(pending->at("spend_utxos").size(), 1u);
  const nlohmann::json outpoint = pending->at("spend_utxos")[0][0];
  const nlohmann::json withdrawal = pending->at("spend_utxos")[0][1];
  EXPECT_EQ(withdrawal.at("content").at("Withdrawal").at("value"), 300'000u);
  EXPECT_EQ(withdrawal.at("content").at("Withdrawal").at("main_fee"), 2'000u);
  const nlohmann::json& outputs = pending->at("tx").at("output");
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs[0].at("script_pubkey"), "6a0800000000000007d0");
  EXPECT_EQ(outputs[2].at("value"), 300'000u);
  auto unspent = [&] {
    const std::optional<std::vector<nlohmann::json>> utxos = sorted_list(node, "list-utxos");
    return utxos && std::any_of(utxos->begin(), utxos->end(), [&](const nlohmann::json& u) { return u.at("outpoint") == outpoint; });
  };
  EXPECT_TRUE(unspent());

  // The L1 takes the bundle in its next block; the next sidechain block marks it submitted and
  // spends the output, recording the bundle as what spent it.
  world.sim().control("bundle_event", {{"m6id", m6id}, {"status", "submitted"}});
  ASSERT_TRUE(mine_until(node, "the bundle not submitted", [&] { return bundle_status(node, m6id) == "Submitted"; }));
  EXPECT_EQ(cli_json(node, {"pending-withdrawal-bundle"}), nlohmann::json());
  EXPECT_FALSE(unspent());
  const std::optional<nlohmann::json> spent =
      cli_json(node, {"get-stxos", withdrawal.at("address").get<std::string>()});
  ASSERT_TRUE(spent);
  ASSERT_EQ(spent->size(), 1u) << spent->dump();
  EXPECT_EQ(spent->at(0).at("outpoint"), outpoint);
  EXPECT_EQ(spent->at(0).at("output").at("inpoint").at("Withdrawal").at("m6id"), m6id) << spent->dump();

  // The L1 confirms it, paying the address in the block that carries the bundle transaction.
  world.sim().control("bundle_event", {{"m6id", m6id}, {"status", "succeeded"}});
  ASSERT_TRUE(mine_until(node, "the bundle not confirmed", [&] { return bundle_status(node, m6id) == "Confirmed"; }));
  const quorvel_sim::testing::HttpResult record = quorvel_sim::testing::http_request(world.sim().url("esplora") + "/tx/" + m6id);
  ASSERT_EQ(record.status, 200) << record.body;
  const nlohmann::json payout = nlohmann::json::parse(record.body);
  EXPECT_TRUE(payout.at("status").at("confirmed").get<bool>());
  EXPECT_TRUE(world.sim().control("block", {{"hash", payout.at("status").at("block_hash")}}).at("active").get<bool>());
  bool paid = false;
  for (const nlohmann::json& out : payout.at("vout"))
    paid = paid || (out.value("scriptpubkey_address", "") == main_address && out.at("value") == 300'000u);
  EXPECT_TRUE(paid) << payout.dump();
  EXPECT_FALSE(unspent());
  expect_no_error_lines(node);
}

TEST(Scenario, TheGameTakesADepositABuyInTheNextL1BlockAndPaysACashOutInALaterCoinbase) {
  World world(0ms);  // the L1 mines only when asked, so the block that carries the entry is known
  const uint32_t opens_at = world.sim().control("tip").at("height").get<uint32_t>() + 3;
  Node& node = world.add_node("node", {"--game-start-height", std::to_string(opens_at)});
  ASSERT_TRUE(node.start());
  ASSERT_TRUE(seed_wallet(node));
  world.sim().control("mine", {{"blocks", 3}});

  // A deposit from the enforcer's wallet into the node's game account.
  ASSERT_TRUE(node.cli_ok({"game-deposit", "--value-sats", "5000000", "--fee-sats", "1000"}));
  world.sim().control("mine");
  ASSERT_TRUE(produce_until(world, node, "the game deposit not credited",
                            [&] { return my_account(node, "balance_sats") == 5'000'000; }));

  // A buy: its L1 transaction, which carries the entry, is in the next L1 block; the game applies
  // it once a sidechain block takes that L1 block over.
  const std::optional<nlohmann::json> bought = cli_json(node, {"game-buy", "2"});
  ASSERT_TRUE(bought && bought->contains("txid")) << (bought ? bought->dump() : "");
  EXPECT_EQ(bought->at("nonce"), 1u);
  const std::string carrier = world.sim().control("mine").at(0).get<std::string>();
  const nlohmann::json txids = world.sim().control("block", {{"hash", carrier}}).at("txids");
  EXPECT_NE(std::find(txids.begin(), txids.end(), bought->at("txid")), txids.end()) << txids.dump();
  ASSERT_TRUE(produce_until(world, node, "the buy not applied", [&] { return my_account(node, "keys") == 2; }));
  EXPECT_EQ(my_account(node, "nonce"), 1u);

  // A cash-out of the whole balance to a new wallet address: paid by a later block's coinbase.
  const std::optional<Balance> before = balance(node);
  ASSERT_TRUE(before);
  const std::optional<nlohmann::json> cashed = cli_json(node, {"game-cashout", "0"});
  ASSERT_TRUE(cashed && cashed->contains("txid") && cashed->contains("dest")) << (cashed ? cashed->dump() : "");
  const std::string dest = cashed->at("dest").get<std::string>();
  world.sim().control("mine");
  std::optional<nlohmann::json> payout;
  ASSERT_TRUE(produce_until(
      world, node, "the cash-out not paid",
      [&] {
        const std::optional<std::vector<nlohmann::json>> coins = sorted_list(node, "get-wallet-utxos");
        if (!coins) return false;
        for (const nlohmann::json& coin : *coins)
          if (coin.at("output").at("address") == dest) payout = coin;
        return payout.has_value();
      },
      12));
  EXPECT_TRUE(payout->at("outpoint").contains("Coinbase")) << payout->dump();
  EXPECT_GT(value_of(*payout), 0u);
  EXPECT_EQ(balance(node)->total, before->total + value_of(*payout));
  EXPECT_EQ(my_account(node, "balance_sats"), 0u);
  expect_no_error_lines(node);
}

TEST(Scenario, ThreeNodesJoinedByConnectPeerFollowBlocksMinedAnywhereAndALateNodeCatchesUp) {
  World world;
  Node& a = world.add_node("a");
  Node& b = world.add_node("b");
  Node& c = world.add_node("c");
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  ASSERT_TRUE(seed_wallet(a));
  ASSERT_TRUE(seed_wallet(b));
  const std::optional<std::string> b_p2p = b.p2p_addr();
  ASSERT_TRUE(b_p2p);
  ASSERT_TRUE(a.cli_ok({"connect-peer", *b_p2p}));

  ASSERT_TRUE(mine_to(a, 2));
  ASSERT_TRUE(wait_same_tip({&a, &b}, 2));
  ASSERT_TRUE(mine_to(b, 3));
  ASSERT_TRUE(wait_same_tip({&a, &b}, 3));

  // C starts late, joins through B and catches up; then what it mines reaches the other two.
  ASSERT_TRUE(c.start());
  ASSERT_TRUE(seed_wallet(c));
  ASSERT_TRUE(c.cli_ok({"connect-peer", *b_p2p}));
  ASSERT_TRUE(wait_same_tip({&a, &b, &c}, 3));
  ASSERT_TRUE(mine_to(c, 4));
  ASSERT_TRUE(wait_same_tip({&a, &b, &c}, 4));

  // B lists both links; A and C list theirs.
  ASSERT_TRUE(wait_for("the links in list-peers", 30s, [&] {
    const std::optional<nlohmann::json> at_a = cli_json(a, {"list-peers"});
    const std::optional<nlohmann::json> at_b = cli_json(b, {"list-peers"});
    const std::optional<nlohmann::json> at_c = cli_json(c, {"list-peers"});
    auto connected = [](const nlohmann::json& peers) {
      size_t n = 0;
      for (const nlohmann::json& p : peers) n += p.at("status") == "Connected" ? 1 : 0;
      return n;
    };
    return at_a && at_b && at_c && connected(*at_a) == 1 && connected(*at_b) == 2 && connected(*at_c) == 1;
  }));
  for (const Node* node : {&a, &b, &c}) expect_no_error_lines(*node);
}

TEST(Scenario, AnL1ReorganisationOrphaningACommitmentMovesEveryNodeToOneTip) {
  World world;
  Node& a = world.add_node("a");
  Node& b = world.add_node("b");
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  ASSERT_TRUE(seed_wallet(a));
  ASSERT_TRUE(seed_wallet(b));
  const std::optional<std::string> b_p2p = b.p2p_addr();
  ASSERT_TRUE(b_p2p);
  ASSERT_TRUE(a.cli_ok({"connect-peer", *b_p2p}));
  ASSERT_TRUE(mine_to(a, 3));
  ASSERT_TRUE(wait_same_tip({&a, &b}, 3));
  const std::optional<nlohmann::json> second = cli_json(a, {"get-block-hash", "1"});  // heights count from 0
  const std::optional<nlohmann::json> third = cli_json(a, {"get-block-hash", "2"});
  ASSERT_TRUE(second && third);

  // The L1 replaces the block that committed block 3 (and any after it) by a longer branch.
  const std::optional<nlohmann::json> inclusions = cli_json(a, {"get-bmm-inclusions", third->get<std::string>()});
  ASSERT_TRUE(inclusions && inclusions->size() == 1);
  const uint32_t committed_at = world.sim().control("block", {{"hash", inclusions->front()}}).at("height").get<uint32_t>();
  world.sim().control("reorg", {{"height", committed_at - 1}});
  EXPECT_FALSE(world.sim().control("block", {{"hash", inclusions->front()}}).at("active").get<bool>());

  // Both leave the orphaned block and stand on block 2.
  ASSERT_TRUE(wait_same_tip({&a, &b}, 2));
  for (const Node* node : {&a, &b}) {
    EXPECT_EQ(block_count(*node), 2u) << node->name();
    EXPECT_EQ(best_hash(*node), second->get<std::string>()) << node->name();
  }
  // Mining goes on from there at either node, and both follow.
  ASSERT_TRUE(mine_to(b, 3));
  ASSERT_TRUE(wait_same_tip({&a, &b}, 3));
  EXPECT_NE(best_hash(a), third->get<std::string>());
  for (const Node* node : {&a, &b}) expect_no_error_lines(*node);
}

// The README's client examples, run as a newcomer runs them against the node `scripts/run-regtest`
// leaves (a seeded wallet at height 3): each command prints what the README shows, a line in
// angle brackets standing for any one line. So the examples cannot drift from the programs.
TEST(Scenario, TheReadmeClientExamplesPrintWhatTheReadmeShows) {
  std::ifstream readme(quorvel_build_paths::readme);
  ASSERT_TRUE(readme) << quorvel_build_paths::readme;
  const std::string prompt = "    $ quorvel-node-cli ";
  const std::string shown_url = "http://127.0.0.1:6088";
  std::vector<std::pair<std::string, std::vector<std::string>>> examples;  // command, output lines
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with(prompt) && line.find(shown_url) != std::string::npos) {
      examples.emplace_back(line.substr(prompt.size()), std::vector<std::string>{});
    } else if (!examples.empty() && (line.starts_with("    ") || line.empty())) {
      examples.back().second.push_back(line.empty() ? "" : line.substr(4));
    } else if (!examples.empty()) {
      break;  // the end of the block of examples
    }
  }
  ASSERT_GE(examples.size(), 4u);
  // The blank line that ends the block is no output of its last command.
  while (!examples.back().second.empty() && examples.back().second.back().empty()) examples.back().second.pop_back();

  World world;
  Node& node = world.add_node("node");
  ASSERT_TRUE(node.start());
  ASSERT_TRUE(seed_wallet(node));
  ASSERT_TRUE(mine_to(node, 3));
  for (const auto& [command, expected] : examples) {
    std::vector<std::string> argv = {cli_program()};
    std::istringstream words(command);
    for (std::string word; words >> word;) argv.push_back(word == shown_url ? node.rpc_url() : word);
    // As the README says, a `mine` that the L1 overtook is tried again.
    Outcome outcome = run(argv, 90s);
    for (int retry = 0; retry < 20 && outcome.err.find("no block was produced") != std::string::npos; ++retry)
      outcome = run(argv, 90s);
    ASSERT_EQ(outcome.status, 0) << command << "\n" << outcome.err;
    std::vector<std::string> printed;
    std::istringstream out(outcome.out);
    for (std::string line; std::getline(out, line);) printed.push_back(line);
    ASSERT_EQ(printed.size(), expected.size()) << command << " printed:\n" << outcome.out;
    for (size_t i = 0; i < expected.size(); ++i) {
      if (expected[i].starts_with("<") && expected[i].ends_with(">"))
        EXPECT_FALSE(printed[i].empty()) << command;
      else
        EXPECT_EQ(printed[i], expected[i]) << command;
    }
  }
  expect_no_error_lines(node);
}

// What the README says of the programs' help.
TEST(Scenario, TheReadmeCountsOfSubcommandsAndOptionsHold) {
  std::ifstream file(quorvel_build_paths::readme);
  const std::string readme((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The number the README gives after `lead`.
  auto number_after = [&](const std::string& lead) -> size_t {
    const size_t at = readme.find(lead);
    EXPECT_NE(at, std::string::npos) << lead;
    return at == std::string::npos ? 0 : std::stoul(readme.substr(at + lead.size()));
  };
  const size_t subcommands = number_after("`quorvel-node-cli --help` lists the ");
  const size_t options = number_after("`quorvel-node --help` lists the ");

  // The client's commands, less `help`, between "Commands:" and "Options:".
  const Outcome cli_help = run({cli_program(), "--help"}, 30s);
  ASSERT_EQ(cli_help.status, 0);
  const size_t commands_at = cli_help.out.find("Commands:\n"), options_at = cli_help.out.find("\nOptions:");
  ASSERT_LT(commands_at, options_at);
  std::istringstream commands(cli_help.out.substr(commands_at, options_at - commands_at));
  size_t listed = 0;
  for (std::string line; std::getline(commands, line);)
    listed += line.starts_with("  ") && !line.starts_with("  help ") ? 1 : 0;
  EXPECT_EQ(listed, subcommands);

  // The node's options, less --help and --version: each starts a line indented by two to six blanks.
  const Outcome node_help = run({node_program(), "--help"}, 30s);
  ASSERT_EQ(node_help.status, 0);
  std::istringstream lines(node_help.out);
  size_t flags = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t indent = line.find_first_not_of(' ');
    if (indent < 2 || indent > 6) continue;
    std::string_view flag = std::string_view(line).substr(indent);
    if (flag.size() > 4 && flag[0] == '-' && flag[1] != '-' && flag.substr(2, 2) == ", ") flag.remove_prefix(4);
    flags += flag.size() > 2 && flag.starts_with("--") && std::islower(static_cast<unsigned char>(flag[2])) ? 1 : 0;
  }
  EXPECT_EQ(flags - 2, options);
}

}  // namespace
}  // namespace quorvel_scenarios
