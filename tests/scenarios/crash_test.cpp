// Crash safety: `quorvel-node` is killed with SIGKILL at random moments (while it mines, while it
// syncs from a peer, during a chain switch, while its wallet takes a seed or makes addresses) and
// started again on the same directory each time. After every start it must open, stand on a block
// it stored, agree with a reference node that followed the same chain without crashes (best hash,
// every unspent output, its wallet's outputs and balance against the reference's outputs of the
// wallet's addresses, empty mempools once a block took the pooled transactions), and follow new
// blocks. A seed is wholly there or wholly absent; generated addresses are the seed's first ones.
//
// QUORVEL_CRASH_KILLS sets the number of kills (10 by default); QUORVEL_CRASH_SEED replays the
// random moments of an earlier run, whose seed the test prints.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>

#include "tests/scenarios/world.hpp"

namespace quorvel_scenarios {
namespace {

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::stoull(text) : fallback;
}

class Crashes : public ::testing::Test {
 protected:
  Crashes() : seed_(static_cast<uint32_t>(env_number("QUORVEL_CRASH_SEED", std::random_device{}()))), rng_(seed_) {
    std::cout << "QUORVEL_CRASH_SEED=" << seed_ << "\n";
  }

  std::chrono::milliseconds random_moment(int max_ms) {
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(0, max_ms)(rng_));
  }

  // Kills `node` after a random moment of at most `max_ms` (the moment is the point of the
  // test: it is no wait for an event).
  void kill_after(Node& node, int max_ms) {
    std::this_thread::sleep_for(random_moment(max_ms));
    node.kill();
    ++kills_;
  }

  // Runs `step` on a thread of its own until `stop` (or until `step` says it is done).
  struct Loop {
    template <class F>
    explicit Loop(F step) : thread([this, step] {
        while (!stop && step()) {
        }
      }) {}
    ~Loop() {
      stop = true;
      thread.join();
    }
    std::atomic<bool> stop = false;
    std::thread thread;
  };

  // The crashing node's state after a start: open, on a block it stored, agreeing with the
  // reference, following a block it mines itself.
  void check_after_restart() {
    SCOPED_TRACE("after kill " + std::to_string(kills_));
    ASSERT_TRUE(crash_->start());
    // The node may already be taking blocks from its peer: count and hash are one reading when
    // the tip did not move between them.
    std::optional<uint32_t> height;
    std::optional<std::string> tip;
    std::optional<nlohmann::json> at_height;
    ASSERT_TRUE(wait_for("a reading of the tip while it stands still", 30s, [&] {
      tip = best_hash(*crash_);
      height = block_count(*crash_);
      // Heights count from 0: the tip of a chain of n blocks is at height n - 1.
      at_height = height && *height > 0 ? cli_json(*crash_, {"get-block-hash", std::to_string(*height - 1)})
                                        : nlohmann::json("null");
      return tip && height && best_hash(*crash_) == tip;
    }));
    EXPECT_EQ(at_height, nlohmann::json(*tip));
    if (*height > 0) {
      const std::optional<nlohmann::json> block = cli_json(*crash_, {"get-block", *tip});
      ASSERT_TRUE(block && !block->is_null()) << "the tip " << *tip << " has no stored block";
    }
    const std::vector<std::string> errors = error_lines(*crash_);
    EXPECT_TRUE(errors.empty()) << "errors after the start, the first: " << errors.front();

    // It rejoins: one tip with the reference, then a block of its own that both take.
    const uint32_t joint = std::max(*height, block_count(*reference_).value_or(0));
    ASSERT_TRUE(wait_same_tip({crash_, reference_}, joint));
    const uint32_t next = *block_count(*crash_) + 1;
    ASSERT_TRUE(mine_block(*crash_));
    ASSERT_TRUE(wait_same_tip({crash_, reference_}, next));
    compare_with_reference();
  }

  void compare_with_reference() {
    const std::optional<std::vector<nlohmann::json>> utxos = sorted_list(*crash_, "list-utxos");
    const std::optional<std::vector<nlohmann::json>> expected = sorted_list(*reference_, "list-utxos");
    ASSERT_TRUE(utxos && expected);
    EXPECT_EQ(*utxos, *expected) << "the unspent outputs differ from the reference's";
    EXPECT_EQ(cli_json(*crash_, {"list-mempool"}), nlohmann::json::array());
    EXPECT_EQ(cli_json(*reference_, {"list-mempool"}), nlohmann::json::array());

    // The wallet holds exactly the reference's outputs of its addresses, once it refreshed.
    const std::optional<nlohmann::json> addresses = cli_json(*crash_, {"get-wallet-addresses"});
    ASSERT_TRUE(addresses);
    const std::set<std::string> own(addresses->begin(), addresses->end());
    std::vector<nlohmann::json> owned;
    uint64_t total = 0;
    for (const nlohmann::json& u : *expected) {
      if (!own.contains(u.at("output").at("address").get<std::string>())) continue;
      owned.push_back(u);
      const nlohmann::json& content = u.at("output").at("content");
      if (content.contains("Value")) total += content.at("Value").get<uint64_t>();
    }
    std::optional<std::vector<nlohmann::json>> coins;
    EXPECT_TRUE(wait_for("the wallet's outputs to match the reference's", 20s, [&] {
      coins = sorted_list(*crash_, "get-wallet-utxos");
      return coins && *coins == owned;
    })) << (coins ? nlohmann::json(*coins).dump() : "") << "\nexpected " << nlohmann::json(owned).dump();
    const std::optional<Balance> b = balance(*crash_);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->total, total);
  }

  // Kill while the node builds, commits and connects its own blocks, with a transfer pooled.
  void while_mining() {
    const std::optional<std::string> address = crash_->cli_ok({"get-new-address"});
    ASSERT_TRUE(address);
    ASSERT_TRUE(crash_->cli_ok({"create-transfer", *address, "--value-sats", "5000", "--fee-sats", "1000"}));
    {
      Loop mining([&] {
        crash_->cli({"mine"});
        return true;
      });
      kill_after(*crash_, 2000);
    }
    check_after_restart();
  }

  // Kill while the node takes blocks the reference mined while it was down.
  void while_syncing() {
    crash_->kill();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(mine_block(*reference_));
    crash_->launch();
    kill_after(*crash_, 2500);
    check_after_restart();
  }

  // Kill while the node leaves a block whose L1 commitment was orphaned and takes the reference's
  // branch instead.
  void during_chain_switch() {
    const uint32_t height = *block_count(*crash_) + 1;
    ASSERT_TRUE(mine_block(*crash_));
    ASSERT_TRUE(wait_same_tip({crash_, reference_}, height));
    const std::optional<std::string> tip = best_hash(*crash_);
    const std::optional<nlohmann::json> inclusions = cli_json(*crash_, {"get-bmm-inclusions", *tip});
    ASSERT_TRUE(inclusions && !inclusions->empty());
    const uint32_t committed_at =
        world_.sim().control("block", {{"hash", inclusions->front()}}).at("height").get<uint32_t>();
    world_.sim().control("reorg", {{"height", committed_at - 1}});
    {
      int mined = 0;
      Loop rival([&] { return mine_block(*reference_) && ++mined < 2; });
      kill_after(*crash_, 2000);
    }
    check_after_restart();
  }

  // Kill while a fresh wallet takes its seed, then while it makes addresses: the seed is there
  // or absent as a whole, and the book holds the seed's recovered addresses and then the ones
  // handed out, in order, with no gap.
  void during_wallet_writes(int round) {
    Node& fresh = world_.add_node("seeded-" + std::to_string(round));
    ASSERT_TRUE(fresh.start());
    {
      Loop seeding([&] {
        fresh.cli({"set-seed-from-mnemonic", "-"}, phrase_ + "\n");
        return false;
      });
      kill_after(fresh, 400);
    }
    ASSERT_TRUE(fresh.start());
    const Outcome first = fresh.cli({"get-new-address"});
    if (first.status == 0) {
      EXPECT_EQ(trimmed(first.out), expected_address(0)) << "a seed other than the one set";
    } else {
      // Absent as a whole: no address, and the phrase can be set now.
      EXPECT_NE(first.err.find("seed"), std::string::npos) << first.err;
      ASSERT_TRUE(set_seed(fresh, phrase_));
      EXPECT_EQ(fresh.cli_ok({"get-new-address"}), expected_address(0));
    }
    {
      Loop addresses([&] { return fresh.cli({"get-new-address"}).status == 0; });
      kill_after(fresh, 1000);
    }
    ASSERT_TRUE(fresh.start());
    const std::optional<nlohmann::json> made = cli_json(fresh, {"get-wallet-addresses"});
    ASSERT_TRUE(made);
    const std::set<std::string> got(made->begin(), made->end());
    ASSERT_GE(got.size(), recovered_.size()) << "the seed's recovered addresses are missing";
    const size_t handed_out = got.size() - recovered_.size();
    const std::optional<std::string> next = fresh.cli_ok({"get-new-address"});
    ASSERT_TRUE(next);
    std::set<std::string> first_ones = recovered_;
    for (size_t i = 0; i < handed_out; ++i) first_ones.insert(expected_address(i));
    EXPECT_EQ(got, first_ones);
    EXPECT_EQ(*next, expected_address(handed_out));
    fresh.kill();
  }

  // The `i`-th address `get-new-address` hands out on a fresh wallet of the seed: setting a seed
  // puts the first 500 indices into the book at once, so this is the one after them (the
  // checker node holds the seed and makes more when asked for one it has not made yet).
  std::string expected_address(size_t i) {
    while (addresses_.size() <= i) {
      const std::optional<std::string> a = checker_->cli_ok({"get-new-address"});
      if (!a) return "";
      addresses_.push_back(*a);
    }
    return addresses_[i];
  }

  uint32_t seed_;
  std::mt19937 rng_;
  World world_;
  Node* reference_ = nullptr;
  Node* crash_ = nullptr;
  Node* checker_ = nullptr;
  std::string phrase_;
  // The book right after the seed was set: the addresses every wallet of the seed holds.
  std::set<std::string> recovered_;
  std::vector<std::string> addresses_;
  uint64_t kills_ = 0;
};

TEST_F(Crashes, SigkillAtRandomMomentsLosesNothingAndTheNodeRejoins) {
  const uint64_t wanted = env_number("QUORVEL_CRASH_KILLS", 10);

  // The phrase the wallet rounds set, held by a node that tells the addresses it gives.
  checker_ = &world_.add_node("addresses");
  ASSERT_TRUE(checker_->start());
  const std::optional<std::string> phrase = checker_->cli_ok({"generate-mnemonic"});
  ASSERT_TRUE(phrase && set_seed(*checker_, *phrase));
  phrase_ = *phrase;
  const std::optional<nlohmann::json> recovered = cli_json(*checker_, {"get-wallet-addresses"});
  ASSERT_TRUE(recovered && !recovered->empty());
  recovered_ = std::set<std::string>(recovered->begin(), recovered->end());

  reference_ = &world_.add_node("reference");
  ASSERT_TRUE(reference_->start());
  ASSERT_TRUE(seed_wallet(*reference_));
  const std::optional<std::string> reference_p2p = reference_->p2p_addr();
  ASSERT_TRUE(reference_p2p);
  crash_ = &world_.add_node("crashing", {"--add-peer", *reference_p2p});
  ASSERT_TRUE(crash_->start());
  ASSERT_TRUE(seed_wallet(*crash_));

  // Coins for the transfers the mining rounds pool.
  const std::optional<std::string> address = crash_->cli_ok({"get-new-address"});
  ASSERT_TRUE(address);
  world_.sim().control("deposit", {{"address", *address}, {"value_sats", 10'000'000}, {"fee_sats", 1000}});
  ASSERT_TRUE(wait_for("the deposit on the crashing node", 60s, [&] {
    return mine_block(*crash_) && balance(*crash_).value_or(Balance{}).total == 10'000'000;
  }));
  ASSERT_TRUE(wait_same_tip({crash_, reference_}, *block_count(*crash_)));

  for (int round = 0; kills_ < wanted && !HasFatalFailure(); ++round) {
    switch (round % 4) {
      case 0: while_mining(); break;
      case 1: while_syncing(); break;
      case 2: during_chain_switch(); break;
      case 3: during_wallet_writes(round); break;
    }
  }
  std::cout << kills_ << " kills, final height " << block_count(*crash_).value_or(0) << "\n";
}

}  // namespace
}  // namespace quorvel_scenarios
