// A soak, run by scripts/soak and not by CI: three nodes joined with `connect-peer` take turns
// mining QUORVEL_SOAK_BLOCKS blocks (500 by default) while transfers are submitted through RPC at a
// steady rate, with an L1 reorganisation orphaning the newest commitment every 100 blocks. At the
// end every node stands on one tip with one UTXO set and logged no error, and each node's anonymous
// resident memory after the last block is within 1.5 times its value after block 100 (from /proc;
// the whole resident set and its file-backed part are reported beside it every 100 blocks).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>

#include "tests/scenarios/world.hpp"

namespace quorvel_scenarios {
namespace {

// What /proc shows of a node's memory, in KiB: the resident set and its anonymous and file-backed
// parts (the latter holds the pages of LMDB's mapped database files, which grow with the data).
struct Memory {
  uint64_t rss = 0, anon = 0, file = 0;
};

Memory memory_of(pid_t pid) {
  Memory memory;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    const auto field = [&](std::string_view name, uint64_t& into) {
      if (line.starts_with(name)) into = std::stoull(line.substr(name.size()));
    };
    field("VmRSS:", memory.rss);
    field("RssAnon:", memory.anon);
    field("RssFile:", memory.file);
  }
  return memory;
}

// The disk space of every file under `dir`, in KiB: the node's and the wallet's databases, whose
// files are sparse (allocated blocks, not their mapped length).
uint64_t stored_kib(const std::filesystem::path& dir) {
  uint64_t blocks = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ignored)) {
    struct stat st {};
    if (entry.is_regular_file(ignored) && ::stat(entry.path().c_str(), &st) == 0) blocks += static_cast<uint64_t>(st.st_blocks);
  }
  return blocks / 2;  // 512-byte blocks
}

// One line per node: the memory and the stored bytes after block `height`.
void report_memory(uint32_t height, const std::vector<Node*>& nodes) {
  for (const Node* node : nodes) {
    const Memory m = memory_of(node->pid());
    std::cout << "block " << height << " " << node->name() << ": VmRSS " << m.rss << " KiB, RssAnon " << m.anon
              << " KiB, RssFile " << m.file << " KiB, files " << stored_kib(node->datadir()) << " KiB" << std::endl;
  }
}

// Whether `node` can pay 10,500 sats without a double spend: none of `inputs` (those of its last
// transfer) is among its wallet's unspent outputs any more, and its balance covers the payment.
bool ready_to_pay(const Node& node, const std::vector<nlohmann::json>& inputs) {
  const std::optional<nlohmann::json> utxos = cli_json(node, {"get-wallet-utxos"});
  if (!utxos) return false;
  uint64_t total = 0;
  for (const nlohmann::json& utxo : *utxos) {
    if (std::find(inputs.begin(), inputs.end(), utxo.at("outpoint")) != inputs.end()) return false;
    total += utxo.at("output").at("content").value("Value", uint64_t{0});
  }
  return total >= 10'500;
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

  // Transfers at a steady rate, from each node in turn to the next one's address. The wallet
  // reserves nothing: a transfer built while the node's previous one is pooled picks the same
  // coins and is refused as a double spend. So a node pays again once its previous transfer's
  // inputs have left its wallet's unspent outputs (its block came and its wallet saw it), and a
  // node's first transfer waits for its deposit; a turn that finds the node not ready is skipped.
  std::atomic<bool> stop = false;
  std::atomic<uint64_t> sent = 0, skipped = 0;
  std::mutex refusals_mutex;
  std::map<std::string, uint64_t> refusals;  // by the client's error text
  std::thread payer([&] {
    std::vector<std::vector<nlohmann::json>> pending(nodes.size());  // the inputs of each node's last transfer
    for (size_t i = 0; !stop; ++i) {
      std::this_thread::sleep_for(200ms);  // the rate, not a wait for an event
      const size_t n = i % nodes.size();
      const Node& from = *nodes[n];
      if (!ready_to_pay(from, pending[n])) {
        ++skipped;
        continue;
      }
      const Outcome outcome = from.cli({"create-transfer", receive[(n + 1) % 3], "--value-sats", "10000", "--fee-sats", "500"});
      if (outcome.status != 0) {
        const std::lock_guard lock(refusals_mutex);
        ++refusals[trimmed(outcome.err)];
        continue;
      }
      ++sent;
      const std::optional<nlohmann::json> tx = cli_json(from, {"get-transaction", trimmed(outcome.out)});
      pending[n].clear();
      if (tx && tx->is_object())
        for (const nlohmann::json& input : tx->at("tx").at("inputs")) pending[n].push_back(input.at(0));
    }
  });

  std::map<std::string, Memory> baseline;
  uint32_t reported = 0;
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
      for (Node* node : nodes) baseline[node->name()] = memory_of(node->pid());
    if (height % 100 == 0 && height > reported) {
      reported = height;
      report_memory(height, nodes);
    }
  }
  stop = true;
  payer.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  ASSERT_TRUE(wait_same_tip({nodes[0], nodes[1], nodes[2]}, blocks));
  const std::optional<std::vector<nlohmann::json>> utxos = sorted_list(*nodes[0], "list-utxos");
  ASSERT_TRUE(utxos);
  uint64_t refused = 0;
  for (const auto& [text, count] : refusals) refused += count;
  std::cout << blocks << " blocks and " << reorgs << " reorganisations in " << seconds << " s; " << sent << " transfers sent, " << refused
            << " refused, " << skipped << " turns skipped; " << utxos->size() << " unspent outputs\n";
  for (const auto& [text, count] : refusals) std::cout << "  refused " << count << " times: " << text << "\n";
  report_memory(blocks, nodes);
  for (Node* node : nodes) {
    EXPECT_EQ(sorted_list(*node, "list-utxos"), utxos) << node->name();
    const std::vector<std::string> errors = error_lines(*node);
    EXPECT_TRUE(errors.empty()) << node->name() << " logged errors, the first: " << errors.front();
    const Memory after = memory_of(node->pid());
    const Memory before = baseline[node->name()];
    // Judged on anonymous memory: the file-backed part is the program's text and the pages of
    // the mapped databases, which grow with what is stored and which the kernel may drop.
    EXPECT_LE(after.anon * 2, before.anon * 3) << node->name() << "'s anonymous memory grew past 1.5 times";
  }
}

}  // namespace
}  // namespace quorvel_scenarios
