// App::build_block_template: the enforcer's L1 tip, the parent chosen against it, the pooled
// transactions, the game step, the coinbase, the Merkle root and the Utreexo roots.

#include "app/app/block_template.hpp"

#include "app/app/app.hpp"
#include "app/app/app_errors.hpp"
#include "app/app/enforcer_call.hpp"
#include "lib/game/config.hpp"
#include "lib/util/db/txn.hpp"
#include "platform/utreexo/error.hpp"
#include "types/block/body/memforest.hpp"
#include "types/block/body/merkle_root.hpp"
#include "types/error/compute_merkle_root.hpp"

namespace quorvel_node::app {

namespace asio = boost::asio;
using halvern_types::Accumulator;
using halvern_types::block::Header;
using halvern_types::block::body::Body;
using halvern_types::block::coinbase::Coinbase;
using halvern_types::hashes::BlockHash;
using halvern_types::transaction::Authorized;
using halvern_types::transaction::FilledTransaction;
using halvern_types::transaction::Output;
using MainBlockHash = platform::bitcoin::BlockHash;
namespace node_error = halvern::node::error;

uint64_t template_bid(bool on_tip, std::optional<uint64_t> bid, uint64_t fees_sats) {
  if (!on_tip) return kDefaultBidSats;
  if (bid) return *bid;
  return fees_sats != 0 ? fees_sats : kDefaultBidSats;
}

namespace {

platform::lmdb::ReadTxn read_txn(const Node& node) {
  return halvern::util::db::begin_read(node.env(), [] { return node_error::Error::over(node_error::Error::Kind::DbEnv); });
}

bool main_header_info_stored(const Node& node, const MainBlockHash& block) {
  auto txn = read_txn(node);
  return node_error::converted([&] { return node.archive().try_get_main_header_info(txn, block).has_value(); });
}

// The block to build on when the tip `tip` names `tip_main` as its L1 block and the enforcer's
// tip is `main_tip`: the tip itself while its L1 block is on the enforcer's chain; otherwise the
// newest ancestor whose L1 block lies strictly below the fork point (a block naming the fork
// point itself may have been mined beside the lost branch's blocks), or none.
std::optional<BlockHash> choose_parent(const Node& node, const BlockHash& tip, const MainBlockHash& tip_main,
                                       const MainBlockHash& main_tip) {
  auto txn = read_txn(node);
  return node_error::converted([&]() -> std::optional<BlockHash> {
    const auto& archive = node.archive();
    const MainBlockHash fork_point = archive.last_common_main_ancestor(txn, main_tip, tip_main);
    if (fork_point == tip_main) return tip;
    auto headers = archive.ancestor_headers(txn, tip);
    while (auto next = headers.next()) {
      const auto& [hash, header] = *next;
      if (header.prev_main_hash == fork_point) continue;
      if (archive.is_main_descendant(txn, header.prev_main_hash, fork_point)) return hash;
    }
    return std::nullopt;
  });
}

Accumulator accumulator_after(const Node& node, const std::optional<BlockHash>& parent) {
  if (!parent) return Accumulator();
  auto txn = read_txn(node);
  return node_error::converted([&] { return node.archive().get_accumulator(txn, *parent); });
}

asio::awaitable<BlockTemplate> assemble(const App& app, std::optional<uint64_t> bid) {
  const auto& node = app.node;
  const auto& wallet = app.wallet;
  // 1. The L1 block the BMM request will name as its parent.
  auto tip_call = bounded_enforcer_call(app.timing, node->validator().get_chain_tip(), Expiry::NothingDone);
  const MainBlockHash main_tip = (co_await std::move(tip_call)).block_hash;

  // 2, 3. The parent; the L1 tip's ancestry is fetched first, as every later step reads it.
  const std::optional<BlockHash> tip = node->try_get_best_hash();
  if (!main_header_info_stored(*node, main_tip)) {
    auto ancestry = require_mainchain_ancestry(app, main_tip, Error::request_mainchain_ancestor_infos(main_tip));
    co_await std::move(ancestry);
  }
  std::optional<BlockHash> parent;
  if (tip) parent = choose_parent(*node, *tip, node->get_header(*tip).prev_main_hash, main_tip);
  const bool on_tip = parent == tip;

  // 4. The pooled transactions, only on the tip (the selection writes: blocking pool).
  std::vector<Authorized<FilledTransaction>> transactions;
  uint64_t fees = 0;
  if (on_tip) {
    // Each job lets go of its handles when its body ends, before its waiter resumes: a pool thread
    // never holds the last node handle after the App that waited for it is gone.
    auto select = [node = node, main_tip]() mutable {
      const std::shared_ptr<Node> held = std::move(node);
      return held->get_transactions(kMaxTemplateTransactions, main_tip);
    };
    auto selection = app.runtime->handle().run_blocking(std::move(select));
    std::tie(transactions, fees) = co_await std::move(selection);
  }

  // 5. The game after the block.
  std::vector<halvern::game::GameDeposit> deposits;
  for (const auto& authorized : transactions)
    for (const auto& deposit : authorized.transaction.transaction.game_deposits()) deposits.push_back(deposit);
  const std::optional<halvern::game::Advance> advance = node->advance_game(main_tip, parent, deposits);

  Header header;
  header.prev_side_hash = parent;
  header.prev_main_hash = main_tip;
  if (advance) header.game_hash = advance->game_hash();

  // 6. The producer: the configured key, else the wallet's game account (which needs a seed).
  const halvern::game::Config* config = halvern::game::config();
  if (config) header.producer = config->producer_key;
  if (header.producer == std::array<uint8_t, 32>{}) header.producer = wallet.game_account_key();

  // 7. The coinbase: the fees to the wallet (a receive address may be stored: blocking pool),
  // then the game's payouts.
  Coinbase coinbase;
  if (on_tip && fees != 0) {
    auto receive = [wallet = wallet]() mutable {
      const Wallet held = std::move(wallet);
      return held.get_receive_address();
    };
    auto receiving = app.runtime->handle().run_blocking(std::move(receive));
    const auto address = co_await std::move(receiving);
    coinbase.outputs.push_back(Output{address, halvern_types::transaction::output::Content(fees)});
  }
  if (advance) coinbase.outputs.insert(coinbase.outputs.end(), advance->payouts.begin(), advance->payouts.end());

  // 8. The Merkle root.
  try {
    header.merkle_root = halvern_types::block::body::compute_merkle_root(coinbase, transactions);
  } catch (const halvern_types::error::compute_merkle_root::Error& e) {
    throw Error::compute_merkle_root(e);
  }

  // 9. The Utreexo roots after the block.
  Accumulator accumulator = accumulator_after(*node, parent);
  try {
    halvern_types::block::body::modify_memforest(header.compute_coinbase_txid(), coinbase.outputs, transactions,
                                                 accumulator);
  } catch (const platform::utreexo::Error& e) {
    throw Error::utreexo(e);
  }
  header.roots = accumulator.get_roots();

  // 10 to 12.
  std::vector<Authorized<halvern_types::transaction::Transaction>> bare;
  bare.reserve(transactions.size());
  for (auto& filled : transactions)
    bare.push_back({std::move(filled.transaction.transaction), std::move(filled.authorizations)});
  co_return BlockTemplate{.header = std::move(header),
                          .body = Body::make(bare, std::move(coinbase)),
                          .bid_sats = template_bid(on_tip, bid, fees),
                          .fees_sats = fees};
}

}  // namespace

asio::awaitable<BlockTemplate> App::build_block_template(std::optional<uint64_t> bid) const {
  return as_app_errors(assemble(*this, bid));
}

}  // namespace quorvel_node::app
