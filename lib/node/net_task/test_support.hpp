// Test support for the net task: nodes with archive, chain state and mempool in a fresh
// environment each, one mainchain written into all of them, and sidechain blocks built on a
// node's tip and BMM-committed in the next mainchain block.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/node/mainchain_task/task.hpp"
#include "lib/node/net_task/net_task.hpp"
#include "lib/node/net_task/reorg.hpp"
#include "lib/types/proto/mainchain/client.hpp"
#include "lib/state/test_support.hpp"
#include "lib/util/db/temp_env.hpp"

namespace halvern::node::net_task::testing {

using halvern_types::Tip;
using halvern_types::block::Block;
using halvern_types::hashes::BlockHash;
using types::proto::mainchain::BlockEvent;
using types::proto::mainchain::BlockHeaderInfo;
using types::proto::mainchain::BlockInfo;
using types::proto::mainchain::Deposit;
using types::proto::mainchain::MainBlockHash;
using Tx = halvern_types::transaction::Authorized<halvern_types::transaction::Transaction>;

// The dirty memory (kB) of this process's mappings of `file`, from /proc/self/smaps: what a
// power loss would take back. None when the file is not mapped.
inline std::optional<uint64_t> dirty_kib(const std::filesystem::path& file) {
  std::ifstream smaps("/proc/self/smaps");
  const std::string name = std::filesystem::canonical(file).string();
  std::optional<uint64_t> total;
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    // A mapping's header line starts with its address range "lo-hi"; the path is its last field.
    const auto space = line.find(' ');
    if (space != std::string::npos && line.find('-') < space && line.find(':') > space) {
      inside = line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0;
      if (inside && !total) total = 0;
      continue;
    }
    if (!inside) continue;
    for (const char* field : {"Shared_Dirty:", "Private_Dirty:"})
      if (line.rfind(field, 0) == 0) *total += std::stoull(line.substr(std::string(field).size()));
  }
  return total;
}

inline MainBlockHash main_hash(uint32_t id) {
  std::array<uint8_t, 32> bytes{};
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(id >> (8 * i));
  bytes[30] = 0x4d;
  return MainBlockHash(bytes);
}

// One node's stores in its own environment.
class TestNode {
 public:
  explicit TestNode(mempool::Limits limits = {})
      : temp_(uint64_t{256} << 20),
        stores_{temp_.env(), archive::Archive::open(temp_.env()), state::testing::kBatchKey,
                mempool::MemPool::open(temp_.env(), limits), state::State::open(temp_.env())} {}

  const ChainStores& stores() const { return stores_; }
  // Runs `hook` before each block this node's switches connect (see ChainStores::before_connect).
  void set_before_connect(std::function<void(const BlockHash&)> hook) { stores_.before_connect = std::move(hook); }
  // Counts the committed moves back of this node's tip (see ChainStores::after_rewind).
  void count_rewinds(std::shared_ptr<int> count) {
    stores_.after_rewind = [count = std::move(count)] { ++*count; };
  }
  const archive::Archive& archive() const { return stores_.archive; }
  const state::State& state() const { return stores_.state; }
  const mempool::MemPool& mempool() const { return stores_.mempool; }
  platform::lmdb::ReadTxn read() const { return temp_.env().begin_read(); }
  platform::lmdb::WriteTxn write() const { return temp_.env().begin_write(); }

  std::optional<BlockHash> tip() const { return stores_.state.try_get_tip(read()); }
  state::testing::Snapshot snapshot() const { return state::testing::snapshot(stores_.state, read()); }
  std::vector<halvern_types::hashes::Txid> mempool_txids() const {
    std::vector<halvern_types::hashes::Txid> out;
    for (const auto& tx : stores_.mempool.take_all(read())) out.push_back(tx.transaction.txid());
    return out;
  }
  bool has_body(const BlockHash& block) const { return stores_.archive.contains_body(read(), block); }
  const std::filesystem::path& dir() const { return temp_.dir(); }

  // Stores header and body.
  void store(const Block& block) const {
    auto txn = write();
    stores_.archive.put_header(txn, block.header);
    stores_.archive.put_body(txn, block.header.hash(), block.body);
    txn.commit();
  }

 private:
  util::db::testing::TempEnv temp_;
  ChainStores stores_;
};

// Several nodes that follow one mainchain: every mainchain block goes into each node's archive,
// and moves its side tips (with the block it commits to as a candidate, as far as stored).
class World {
 public:
  // `first_limits`: the bounds of node 0's mempool.
  explicit World(size_t nodes, mempool::Limits first_limits = {}) {
    for (size_t i = 0; i < nodes; ++i) nodes_.push_back(std::make_unique<TestNode>(i == 0 ? first_limits : mempool::Limits{}));
    next_main(std::nullopt, {});  // the mainchain's first block
  }

  TestNode& node(size_t i) { return *nodes_.at(i); }
  state::testing::Wallet& wallet() { return wallet_; }
  const MainBlockHash& main_tip() const { return main_tip_; }

  // Appends a mainchain block on the tip, committing to `commitment`, with `events`.
  MainBlockHash next_main(std::optional<BlockHash> commitment, std::vector<BlockEvent> events) {
    const MainBlockHash hash = main_hash(++main_count_);
    const BlockHeaderInfo info{.block_hash = hash, .prev_block_hash = main_tip_, .height = main_height_++, .work = 1};
    const BlockInfo block_info{.bmm_commitment = commitment, .events = events};
    for (auto& node : nodes_) {
      auto txn = node->write();
      node->archive().put_main_header_info(txn, info);
      node->archive().put_main_block_info(txn, hash, block_info);
      mainchain_task::connect_with_candidate(txn, node->archive(), info, block_info);
      txn.commit();
    }
    main_tip_ = hash;
    return hash;
  }

  // Takes the mainchain tip off in every node, as an L1 reorganisation does: the side tips
  // move back to its parent, which the next block builds on.
  void disconnect_main() {
    MainBlockHash parent{};
    for (auto& node : nodes_) {
      auto txn = node->write();
      const BlockHeaderInfo info = node->archive().get_main_header_info(txn, main_tip_);
      const BlockInfo block_info = node->archive().get_main_block_info(txn, main_tip_);
      node->archive().side_tips().disconnect_mainchain_tip(txn, node->archive().main_parent_header_info(txn, info),
                                                           block_info.bmm_commitment);
      txn.commit();
      parent = info.prev_block_hash;
    }
    main_tip_ = parent;
    --main_height_;
  }

  // A deposit of `value` to a fresh wallet address, as an event of the next mainchain block, and
  // the coin it creates.
  std::pair<BlockEvent, state::testing::Coin> deposit(uint64_t value) {
    ++deposit_count_;
    Deposit d;
    d.tx_index = deposit_count_;
    std::array<uint8_t, 32> txid{0xde, static_cast<uint8_t>(deposit_count_)};
    d.outpoint = platform::bitcoin::OutPoint{platform::bitcoin::Txid(txid), deposit_count_};
    d.output = state::testing::value_output(wallet_.new_address(), value);
    state::testing::Coin coin{halvern_types::transaction::outpoint::Deposit{d.outpoint}, d.output};
    return {BlockEvent(d), coin};
  }

  // A block of `txs` on `builder`'s tip, naming the mainchain tip, stored in `builder` and each
  // of `also`, then BMM-committed in a new mainchain block (with `events`). Its tip.
  std::pair<Block, Tip> build(TestNode& builder, std::vector<Tx> txs, std::vector<BlockEvent> events = {},
                              std::vector<TestNode*> also = {}) {
    Block block;
    {
      auto txn = builder.read();
      block = state::testing::build_block(builder.state(), txn, {}, std::move(txs));
    }
    block.header.prev_main_hash = main_tip_;
    builder.store(block);
    for (TestNode* node : also) node->store(block);
    const MainBlockHash main = next_main(block.header.hash(), std::move(events));
    return {block, Tip{block.header.hash(), main}};
  }

  // `count` empty blocks, each built on `builder`'s tip and switched to there; in order.
  std::vector<std::pair<Block, Tip>> extend(TestNode& builder, int count) {
    std::vector<std::pair<Block, Tip>> chain;
    for (int i = 0; i < count; ++i) {
      chain.push_back(build(builder, {}));
      EXPECT_TRUE(reorg_to_tip(builder.stores(), chain.back().second));
    }
    return chain;
  }

 private:
  std::vector<std::unique_ptr<TestNode>> nodes_;
  state::testing::Wallet wallet_;
  MainBlockHash main_tip_{};
  uint32_t main_count_ = 0;
  uint32_t main_height_ = 0;  // the next mainchain block's
  uint32_t deposit_count_ = 0;
};

// One node's net task over a test node's stores, with its own peer manager on 127.0.0.1:0 and a
// mainchain task that reaches no enforcer; the test plays the mainchain task's events itself.
class RunningNode {
 public:
  // `magic`: another network's magic bytes in place of this network's.
  // `timing` and `settings`: the net task's delays and the peer manager's settings.
  RunningNode(platform::async::Runtime& rt, TestNode& node, std::optional<std::array<uint8_t, 4>> magic = {},
              Timing timing = {}, net::Settings settings = {}) {
    auto [mainchain, mainchain_events] = mainchain_task::MainchainTaskHandle::create(
        rt.handle(), node.stores().env, node.archive(),
        types::proto::mainchain::ValidatorClient(types::proto::mainchain::Channel::open("http://127.0.0.1:1")),
        mainchain_task::Timing{.restart_pause = std::chrono::hours(1)});
    (void)mainchain_events;  // the tests play the mainchain task's side themselves
    auto [events_tx, events_rx] = platform::async::unbounded_channel<mainchain_task::Event>();
    events_tx_.emplace(std::move(events_tx));
    auto created = net::Net::create(rt.handle(), node.stores().env, node.archive(), node.stores().batch_key,
                                    magic, halvern_types::Network::Regtest, node.state(),
                                    *SocketAddr::parse("127.0.0.1:0"), {}, {"localhost"}, std::move(settings));
    net_.emplace(created.net);
    dial_ = std::move(created.dial_known_peers);
    handle_.emplace(NetTaskHandle::create(
        rt.handle(),
        NetTaskContext{node.stores().env, node.archive(), mainchain, node.mempool(), created.net, node.state(),
                       node.stores().batch_key, node.stores().before_connect},
        std::move(events_rx), std::move(created.peer_info_rx), std::move(timing)));
  }

  const NetTaskHandle& handle() const { return *handle_; }
  const net::Net& net() const { return *net_; }
  void send_event(mainchain_task::Event event) { (void)events_tx_->send(std::move(event)); }

 private:
  std::optional<net::Net> net_;
  net::DialKnownPeersHandle dial_;
  std::optional<platform::async::Sender<mainchain_task::Event>> events_tx_;
  std::optional<NetTaskHandle> handle_;
};

}  // namespace halvern::node::net_task::testing
