// What a scenario starts: one simulated L1 process that mines a block on an interval, and the
// nodes that follow it, all under one temporary directory (kept, and named, when a test fails).
// Beside it the user's steps that the scenarios repeat: seeding a wallet, mining to a height,
// reading heights, hashes, balances and UTXOs through the client. Every wait is bounded.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/scenarios/node.hpp"
#include "tests/support/sim_process.hpp"

namespace quorvel_scenarios {

class World {
 public:
  // A simulated L1 on regtest mining every `mine_interval` (0: only when asked).
  explicit World(std::chrono::milliseconds mine_interval = 200ms);
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  // Kills every node, then the simulator; removes the directory unless the test failed.
  ~World();

  // A node with its own data directory under the world's directory, not yet started.
  Node& add_node(const std::string& name, std::vector<std::string> args = {});
  quorvel_sim::testing::SimProcess& sim() { return *sim_; }
  const std::filesystem::path& dir() const { return dir_; }
  L1Urls l1() const;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<quorvel_sim::testing::SimProcess> sim_;
  std::deque<Node> nodes_;
};

// Polls `done` every 100 ms for up to `limit`; on time-out records a failure naming `what`.
bool wait_for(const std::string& what, std::chrono::milliseconds limit, const std::function<bool()>& done);

// The client's JSON output of `args` at `node`, parsed; nothing (a failure recorded) otherwise.
std::optional<nlohmann::json> cli_json(const Node& node, const std::vector<std::string>& args);

// `get-blockcount`.
std::optional<uint32_t> block_count(const Node& node);
// `get-best-sidechain-block-hash` as a bare hash text, or "null" for an empty chain.
std::optional<std::string> best_hash(const Node& node);
// `balance`'s total and available sats.
struct Balance {
  uint64_t total = 0;
  uint64_t available = 0;
};
std::optional<Balance> balance(const Node& node);
// `list-utxos` (or another listing of `Pointed`), sorted by its JSON text so two nodes compare.
std::optional<std::vector<nlohmann::json>> sorted_list(const Node& node, const std::string& command);

// A phrase from `generate-mnemonic`, handed to `set-seed-from-mnemonic -` on standard input.
std::optional<std::string> seed_wallet(const Node& node);
// Sets `phrase` as the node's seed through standard input; whether the client succeeded.
bool set_seed(const Node& node, const std::string& phrase);

// One `mine`: a "no block was produced" answer is retried, at most `attempts` times; whether a
// block was produced.
bool mine_block(const Node& node, int attempts = 20);
// Mines until `get-blockcount` is `height`.
bool mine_to(const Node& node, uint32_t height);

// Waits until the node's chain has `height` blocks.
bool wait_height(const Node& node, uint32_t height, std::chrono::milliseconds limit = 60s);
// Waits until every node reports the same best hash with at least `height` blocks.
bool wait_same_tip(const std::vector<const Node*>& nodes, uint32_t height, std::chrono::milliseconds limit = 60s);

// The output lines at ERROR level of the node's current run.
std::vector<std::string> error_lines(const Node& node);

}  // namespace quorvel_scenarios
