// Test support: sidechain blocks built on a node's tip from its mempool and BMM-committed by the
// simulated L1, the way a block producer makes them. Header-only, for test programs that link
// the node library and start the simulator (tests/support/sim_process.hpp).
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lib/node/node.hpp"
#include "lib/state/test_support.hpp"
#include "platform/async/runtime.hpp"
#include "tests/support/sim_process.hpp"
#include "types/block/body/memforest.hpp"
#include "types/block/body/merkle_root.hpp"

namespace quorvel_sim::testing {

struct TestBlock {
  halvern_types::block::Header header;
  halvern_types::block::body::Body body;
  // The L1 block whose BMM request names the block (its parent is the header's prev_main_hash).
  platform::bitcoin::BlockHash main_block;
};

// The simulated L1's tip.
inline platform::bitcoin::BlockHash sim_tip(const SimProcess& sim) {
  return platform::bitcoin::BlockHash::parse(sim.control("tip").at("hash").get<std::string>());
}

// The block on `node`'s tip that names the L1 tip: the node's block-template selection (at most
// `limit` pooled transactions), a coinbase of `coinbase_outputs`, the merkle root and Utreexo
// roots the checks compute, the game off (zero game hash). Not yet BMM-committed.
inline TestBlock assemble_block(const halvern::node::Node& node, platform::async::Runtime& rt, const SimProcess& sim,
                                std::vector<halvern_types::transaction::Output> coinbase_outputs = {},
                                uint64_t limit = 1000) {
  TestBlock block;
  block.header.prev_main_hash = sim_tip(sim);
  if (!rt.block_on(node.request_mainchain_ancestor_infos(block.header.prev_main_hash)))
    throw std::runtime_error("the enforcer does not know its own tip");
  auto [transactions, fee] = node.get_transactions(limit, block.header.prev_main_hash);
  (void)fee;
  std::vector<halvern_types::transaction::Authorized<halvern_types::transaction::Transaction>> authorized;
  for (const auto& filled : transactions)
    authorized.push_back({filled.transaction.transaction, filled.authorizations});
  const halvern_types::block::coinbase::Coinbase coinbase{.memo = {}, .outputs = std::move(coinbase_outputs)};
  block.body = halvern_types::block::body::Body::make(authorized, coinbase);
  block.header.prev_side_hash = node.try_get_tip();
  block.header.merkle_root = halvern_types::block::body::compute_merkle_root(coinbase, transactions);
  halvern_types::Accumulator accumulator = node.get_tip_accumulator();
  halvern_types::block::body::modify_memforest(block.header.compute_coinbase_txid(), coinbase.outputs, transactions,
                                               accumulator);
  block.header.roots = accumulator.get_roots();
  return block;
}

// Commits the block in the next L1 block (a BMM request on its prev_main_hash, then one block
// mined) and records that L1 block in `block.main_block`.
inline void bmm(TestBlock& block, const SimProcess& sim, uint64_t bid_sats = 1000) {
  sim.control("bmm_request", {{"h_star", block.header.hash().to_string()},
                              {"prev", block.header.prev_main_hash.to_string()},
                              {"bid_sats", bid_sats}});
  const nlohmann::json mined = sim.control("mine");
  block.main_block = platform::bitcoin::BlockHash::parse(mined.at(0).get<std::string>());
}

// assemble_block, then bmm.
inline TestBlock build_block(const halvern::node::Node& node, platform::async::Runtime& rt, const SimProcess& sim,
                             std::vector<halvern_types::transaction::Output> coinbase_outputs = {}) {
  TestBlock block = assemble_block(node, rt, sim, std::move(coinbase_outputs));
  bmm(block, sim);
  return block;
}

// Deposits `value` (fee 1,000 sats) to a fresh address of `wallet` on the simulated L1 and mines
// it; `take_over()` then connects a block at `node` that takes the deposit over. The coin it made.
template <class F>
halvern::state::testing::Coin deposit(const halvern::node::Node& node, halvern::state::testing::Wallet& wallet,
                                      const SimProcess& sim, uint64_t value, F take_over) {
  const auto address = wallet.new_address();
  sim.control("deposit", {{"address", address.as_base58()}, {"value_sats", value}, {"fee_sats", 1000}});
  sim.control("mine");
  take_over();
  const auto utxos = node.get_utxos_by_addresses({address});
  EXPECT_EQ(utxos.size(), 1u);
  if (utxos.empty()) return {};
  return halvern::state::testing::Coin{utxos.begin()->first, utxos.begin()->second};
}

}  // namespace quorvel_sim::testing
