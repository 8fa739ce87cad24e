// The node's changes: each does its work in one write transaction that it begins itself and
// commits once at its end; a failure before the commit abandons the transaction.
#include <algorithm>
#include <set>

#include "lib/game/coin_deposits.hpp"
#include "lib/game/progression.hpp"
#include "lib/node/net_task/tip.hpp"
#include "lib/node/node.hpp"
#include "lib/util/db/txn.hpp"
#include "types/error.hpp"

namespace halvern::node {

namespace {

using Kind = Error::Kind;

// The amount errors as the node's transparent variants.
[[noreturn]] void amount_overflow() {
  throw Error::transparent(Kind::AmountOverflow, halvern_types::error::AmountOverflow());
}
[[noreturn]] void amount_underflow() {
  throw Error::transparent(Kind::AmountUnderflow, halvern_types::error::AmountUnderflow());
}

// The fee of a filled transaction: spent values minus output values.
uint64_t fee_of(const FilledTransaction& filled) {
  const std::optional<uint64_t> in = filled.get_value_in();
  if (!in) amount_overflow();
  const std::optional<uint64_t> out = filled.get_value_out();
  if (!out) amount_overflow();
  if (*out > *in) amount_underflow();
  return *in - *out;
}

}  // namespace

void Node::submit_transaction(Authorized<Transaction>& transaction) const {
  auto txn = write_txn();
  error::converted([&] {
    state_.regenerate_proof(txn, transaction.transaction);
    state_.validate_transaction(txn, batch_key_, transaction);
    game::check_mempool_transaction(txn, archive_, state_, transaction);
    mempool_.put(txn, transaction);
  });
  commit(txn);
  net_.push_tx({}, transaction);
}

std::pair<std::vector<Authorized<FilledTransaction>>, uint64_t> Node::get_transactions(
    uint64_t limit, const MainBlockHash& main_block) const {
  auto txn = write_txn();
  std::vector<Authorized<FilledTransaction>> selected;
  uint64_t total_fee = 0;
  error::converted([&] {
    const bool deposits_active = game::coin_deposits_active(txn, archive_, main_block);
    std::set<halvern_types::transaction::inputs::Input> taken;
    for (Authorized<Transaction>& candidate : mempool_.take(txn, static_cast<size_t>(limit))) {
      const Transaction& tx = candidate.transaction;
      if (!deposits_active && tx.has_game_deposit()) continue;
      const bool conflicts = std::any_of(tx.inputs.begin(), tx.inputs.end(),
                                         [&](const auto& input) { return taken.contains(input); });
      bool refused = conflicts;
      if (!refused) {
        try {
          state_.validate_transaction(txn, batch_key_, candidate);
        } catch (const state::Error& e) {
          // A storage failure says nothing about the transaction: it fails the call and the
          // pool stays as it was.
          if (e.fault() == state::Fault::Storage) throw;
          refused = true;
        }
      }
      if (refused) {
        mempool_.remove(txn, tx.txid());
        continue;
      }
      Authorized<FilledTransaction> filled = state_.fill_authorized_transaction(txn, std::move(candidate));
      const uint64_t fee = fee_of(filled.transaction);
      if (fee > UINT64_MAX - total_fee) amount_overflow();
      total_fee += fee;
      taken.insert(filled.transaction.transaction.inputs.begin(), filled.transaction.transaction.inputs.end());
      selected.push_back(std::move(filled));
    }
  });
  commit(txn);
  return {std::move(selected), total_fee};
}

void Node::invalidate_block(const BlockHash& block) const {
  auto txn = write_txn();
  const bool moved_tip = error::converted([&] {
    const std::optional<Header> header = archive_.try_get_header(txn, block);
    if (!header) return false;
    const std::optional<BlockHash> tip = state_.try_get_tip(txn);
    bool moved = false;
    if (tip && archive_.is_descendant(txn, block, *tip)) {
      // Disconnect until the block has left the chain: its parent is the tip, or no tip is left.
      for (std::optional<BlockHash> current = tip; current != header->prev_side_hash;
           current = state_.try_get_tip(txn)) {
        net_task::disconnect_tip_(txn, archive_, mempool_, state_);
        moved = true;
      }
    }
    archive_.invalidate_block(txn, block);
    return moved;
  });
  commit(txn);
  if (!moved_tip) return;
  // A peer tip judged not better than the blocks taken off may be better than what is left.
  net_.forget_peer_verdicts();
  // The environment does not sync on commit: a changed tip is flushed before the call returns.
  util::db::flush(env_, [] { return Error::over(Kind::DbWrite); });
}

void Node::remove_from_mempool(const Txid& txid) const {
  auto txn = write_txn();
  error::converted([&] { mempool_.remove(txn, txid); });
  commit(txn);
}

void Node::regenerate_proof(Transaction& transaction) const {
  auto txn = read_txn();
  error::converted([&] { state_.regenerate_proof(txn, transaction); });
}

bool Node::forget_peer(const halvern_types::net::peer::Address& address) const {
  auto txn = write_txn();
  const bool stored = error::converted([&] { return net_.forget_peer(txn, address); });
  commit(txn);
  return stored;
}

boost::asio::awaitable<void> Node::connect_peer(halvern_types::net::peer::ResolvedAddress peer) const {
  const halvern_types::net::peer::Address address = halvern_types::net::peer::to_address(peer);
  std::exception_ptr failed;
  try {
    co_await net_.connect_peer(std::move(peer));
  } catch (const net::error::ConnectPeer&) {
    failed = std::current_exception();
  }
  if (!failed) co_return;
  platform::converted<net::error::Error>(
      [&] { platform::throw_nested_over(net::error::Error::connect_peer(address), failed); },
      [] { return Error::over(Error::Kind::Net); });
}

}  // namespace halvern::node
