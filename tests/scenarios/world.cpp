/*
 * Runs a scenario's processes and turns client calls into checks a test can build on. World makes
 * the temporary directory first, then starts the simulator, and each node added later gets the
 * simulator's URLs and a directory of its own. The free functions hold no state: they run the
 * client against a node, parse what it prints, and build mining and waiting from those reads.
 * Problems surface as non-fatal gtest failures plus an empty or false result, so a caller has to
 * test the result to stop early.
 */
#include "tests/scenarios/world.hpp"
#include "platform/async/eventually.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>

namespace quorvel_scenarios {

namespace {

std::filesystem::path make_temp_dir() {
  // mkdtemp replaces the X's in place, so the string must be writable and holds the real directory
  // name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-scenario-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The level of a node's output line: the word after the time stamp.
std::string_view level_of(std::string_view line) {
  // For "T  INFO up" the first space is at 1, the padding is skipped to 3 and the next space is at
  // 7, giving "INFO". The result is a view into the caller's line and must not outlive it.
  size_t at = line.find(' ');
  if (at == std::string_view::npos) return {};
  while (at < line.size() && line[at] == ' ') ++at;
  const size_t end = line.find(' ', at);
  return line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

}  // namespace

World::World(std::chrono::milliseconds mine_interval) : dir_(make_temp_dir()) {
  sim_ = std::make_unique<quorvel_sim::testing::SimProcess>(std::vector<std::string>{
      "--network", "regtest", "--mine-interval-ms", std::to_string(mine_interval.count())});
}

World::~World() {
  // Nodes go before the simulator so that none is left running without its L1, and both go before
  // the directory their files are in.
  for (Node& node : nodes_) node.kill();
  sim_.reset();
  if (::testing::Test::HasFailure()) {
    std::cerr << "scenario files kept in " << dir_ << " (each node's output in <name>.out)\n";
  } else {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

L1Urls World::l1() const { return L1Urls{sim_->url("grpc"), sim_->url("l1_rpc")}; }

Node& World::add_node(const std::string& name, std::vector<std::string> args) {
  // A deque does not move its elements when it grows at the end, so references handed out earlier
  // stay valid as more nodes are added.
  return nodes_.emplace_back(name, dir_ / name, l1(), std::move(args));
}

bool wait_for(const std::string& what, std::chrono::milliseconds limit, const std::function<bool()>& done) {
  if (platform::async::testing::eventually(done, limit)) return true;
  ADD_FAILURE() << "timed out after " << limit.count() << " ms waiting for " << what;
  return false;
}

std::optional<nlohmann::json> cli_json(const Node& node, const std::vector<std::string>& args) {
  const std::optional<std::string> out = node.cli_ok(args);
  if (!out) return std::nullopt;
  try {
    return nlohmann::json::parse(*out);
  } catch (const nlohmann::json::exception& e) {
    ADD_FAILURE() << node.name() << ": " << args.front() << " printed no JSON: " << e.what() << "\n" << *out;
    return std::nullopt;
  }
}

std::optional<uint32_t> block_count(const Node& node) {
  const Outcome outcome = node.cli({"get-blockcount"});
  // A failed call gives nothing and records no failure here, which lets wait_height poll on
  // through it; unreadable output does fail the test.
  if (outcome.status != 0) return std::nullopt;
  try {
    return static_cast<uint32_t>(std::stoul(trimmed(outcome.out)));
  } catch (const std::exception&) {
    ADD_FAILURE() << node.name() << ": get-blockcount printed " << outcome.out;
    return std::nullopt;
  }
}

std::optional<std::string> best_hash(const Node& node) {
  const std::optional<nlohmann::json> hash = cli_json(node, {"get-best-sidechain-block-hash"});
  if (!hash) return std::nullopt;
  // A JSON string is unwrapped from its quotes; JSON null is dumped as the text "null".
  return hash->is_string() ? hash->get<std::string>() : hash->dump();
}

std::optional<Balance> balance(const Node& node) {
  const std::optional<nlohmann::json> b = cli_json(node, {"balance"});
  if (!b) return std::nullopt;
  return Balance{b->at("total_sats").get<uint64_t>(), b->at("available_sats").get<uint64_t>()};
}

std::optional<std::vector<nlohmann::json>> sorted_list(const Node& node, const std::string& command) {
  const std::optional<nlohmann::json> list = cli_json(node, {command});
  if (!list) return std::nullopt;
  std::vector<nlohmann::json> items(list->begin(), list->end());
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.dump() < b.dump(); });
  return items;
}

bool set_seed(const Node& node, const std::string& phrase) {
  return node.cli_ok({"set-seed-from-mnemonic", "-"}, phrase + "\n").has_value();
}

std::optional<std::string> seed_wallet(const Node& node) {
  const std::optional<std::string> phrase = node.cli_ok({"generate-mnemonic"});
  if (!phrase || !set_seed(node, *phrase)) return std::nullopt;
  return phrase;
}

bool mine_block(const Node& node, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    const Outcome outcome = node.cli({"mine"});
    if (outcome.status == 0) return true;
    // Only this error text earns another attempt; any other failure ends the loop at once.
    if (outcome.err.find("no block was produced") == std::string::npos) {
      ADD_FAILURE() << node.name() << ": mine: status " << outcome.status << "\n" << outcome.err;
      return false;
    }
  }
  ADD_FAILURE() << node.name() << ": no block after " << attempts << " mine attempts";
  return false;
}

bool mine_to(const Node& node, uint32_t height) {
  for (;;) {
    const std::optional<uint32_t> count = block_count(node);
    if (!count) return false;
    // The count is read anew each round because the chain can also change through peers or an L1
    // reorganisation. A chain already past the target gives false: asked for 5 at 7 blocks,
    // nothing is mined.
    if (*count >= height) return *count == height;
    if (!mine_block(node)) return false;
  }
}

bool wait_height(const Node& node, uint32_t height, std::chrono::milliseconds limit) {
  return wait_for(node.name() + " at height " + std::to_string(height), limit, [&] {
    const std::optional<uint32_t> count = block_count(node);
    // The match is exact, so a chain that goes from 4 to 6 between two polls does not satisfy a
    // wait for 5.
    return count && *count == height;
  });
}

bool wait_same_tip(const std::vector<const Node*>& nodes, uint32_t height, std::chrono::milliseconds limit) {
  std::string last;
  const bool same = wait_for("one tip at height " + std::to_string(height) + " or above", limit, [&] {
    std::ostringstream seen;
    std::optional<std::string> first;
    bool agree = true;
    for (const Node* node : nodes) {
      const Outcome count = node->cli({"get-blockcount"});
      const Outcome hash = node->cli({"get-best-sidechain-block-hash"});
      seen << node->name() << "=" << trimmed(count.out) << "/" << trimmed(hash.out) << " ";
      // Leaving here skips the update of `last`, which therefore keeps the latest round in which
      // every node answered.
      if (count.status != 0 || hash.status != 0) return false;
      // A node that is too low does not end the loop, so the time-out message still shows all
      // nodes.
      if (std::stoul(trimmed(count.out)) < height) agree = false;
      if (!first) first = hash.out;
      agree = agree && hash.out == *first;
    }
    last = seen.str();
    return agree;
  });
  if (!same) ADD_FAILURE() << "last seen: " << last;
  return same;
}

std::vector<std::string> error_lines(const Node& node) {
  std::vector<std::string> found;
  for (const std::string& line : node.lines())
    if (level_of(line) == "ERROR") found.push_back(line);
  return found;
}

}  // namespace quorvel_scenarios
