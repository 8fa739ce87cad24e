// A soak, run by scripts/soak and not by CI: three nodes joined with `connect-peer` take turns
// mining QUORVEL_SOAK_BLOCKS blocks (500 by default) while transfers are submitted through RPC at a
// steady rate, with an L1 reorganisation orphaning the newest commitment every 100 blocks. At the
// end every node stands on one tip with one UTXO set and logged no error, and each node's resident
// memory after the last block is within 1.5 times its value after block 100 (from /proc).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>

#include "tests/scenarios/world.hpp"

namespace quorvel_scenarios {
namespace {

// The resident set of process `pid` in KiB, from /proc.
uint64_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  return 0;
}

TEST(Soak, ThreeNodesFiveHundredBlocksWithTransfersAndReorganisations) {
  const char* text = std::getenv("QUORVEL_SOAK_BLOCKS");
  const uint32_t blocks = text != nullptr ? static_cast<uint32_t>(std::stoul(text)) : 500;
  const uint32_t baseline_at = std::min<uint32_t>(100, blocks);

  World world(100ms);
  std::vector<Node*> nodes;
  for (const char* name : {"a", "b", "c"}) nodes.push_back(&world.add_node(name));
  std::vector<std::string> receive;
  for (Node* node : nodes) {
    ASSERT_TRUE(node->start());
    ASSERT_TRUE(seed_wallet(*node));
  }
  const std::optional<std::string> a_p2p = nodes[0]->p2p_addr();
  const std::optional<std::string> b_p2p = nodes[1]->p2p_addr();
  ASSERT_TRUE(a_p2p && b_p2p);
  ASSERT_TRUE(nodes[1]->cli_ok({"connect-peer", *a_p2p}));
  ASSERT_TRUE(nodes[2]->cli_ok({"connect-peer", *a_p2p}));
  ASSERT_TRUE(nodes[2]->cli_ok({"connect-peer", *b_p2p}));
  for (Node* node : nodes) {
    const std::optional<std::string> address = node->cli_ok({"get-new-address"});
    ASSERT_TRUE(address);
    receive.push_back(*address);
    world.sim().control("deposit", {{"address", *address}, {"value_sats", 100'000'000}, {"fee_sats", 1000}});
  }

  // Transfers at a steady rate, from each node in turn to the next one's address.
  std::atomic<bool> stop = false;
  std::atomic<uint64_t> sent = 0, refused = 0;
  std::thread payer([&] {
    for (size_t i = 0; !stop; ++i) {
      const Node& from = *nodes[i % 3];
      const Outcome outcome = from.cli({"create-transfer", receive[(i + 1) % 3], "--value-sats", "10000", "--fee-sats", "500"});
      ++(outcome.status == 0 ? sent : refused);
      std::this_thread::sleep_for(200ms);  // the rate, not a wait for an event
    }
  });

  std::map<std::string, uint64_t> baseline;
  const auto started = std::chrono::steady_clock::now();
  uint32_t reorgs = 0;
  for (uint32_t height = 1; height <= blocks && !HasFailure(); ++height) {
    const Node& miner = *nodes[height % 3];
    if (!mine_to(miner, height)) break;
    if (!wait_same_tip({nodes[0], nodes[1], nodes[2]}, height)) break;
    if (height % 100 == 0 && reorgs < height / 100) {
      ++reorgs;
      // The L1 orphans the newest block's commitment: every node leaves that block.
      const std::optional<std::string> tip = best_hash(miner);
      const std::optional<nlohmann::json> inclusions = cli_json(miner, {"get-bmm-inclusions", *tip});
      if (!inclusions || inclusions->empty()) break;
      const uint32_t at = world.sim().control("block", {{"hash", inclusions->front()}}).at("height").get<uint32_t>();
      world.sim().control("reorg", {{"height", at - 1}});
      if (!wait_same_tip({nodes[0], nodes[1], nodes[2]}, height - 1)) break;
      --height;
    }
    if (height == baseline_at && baseline.empty())
      for (Node* node : nodes) baseline[node->name()] = resident_kib(node->pid());
  }
  stop = true;
  payer.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  ASSERT_TRUE(wait_same_tip({nodes[0], nodes[1], nodes[2]}, blocks));
  const std::optional<std::vector<nlohmann::json>> utxos = sorted_list(*nodes[0], "list-utxos");
  ASSERT_TRUE(utxos);
  std::cout << blocks << " blocks and " << reorgs << " reorganisations in " << seconds << " s; " << sent << " transfers sent, " << refused
            << " refused; " << utxos->size() << " unspent outputs\n";
  for (Node* node : nodes) {
    EXPECT_EQ(sorted_list(*node, "list-utxos"), utxos) << node->name();
    const std::vector<std::string> errors = error_lines(*node);
    EXPECT_TRUE(errors.empty()) << node->name() << " logged errors, the first: " << errors.front();
    const uint64_t after = resident_kib(node->pid());
    const uint64_t before = baseline[node->name()];
    std::cout << node->name() << ": resident " << before << " KiB after block " << baseline_at << ", " << after
              << " KiB after block " << blocks << "\n";
    EXPECT_LE(after * 2, before * 3) << node->name() << " grew past 1.5 times";
  }
}

}  // namespace
}  // namespace quorvel_scenarios
