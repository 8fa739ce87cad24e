#include "app/gui/mempool_explorer.hpp"

#include <limits>
#include <utility>

#include "app/gui/outpoints.hpp"
#include "platform/record/storage.hpp"

namespace quorvel_node::gui::mempool_explorer {

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

Pricing TransactionRow::pricing() const {
  if (!value_in) return Pricing::Unknown;
  return *value_in < value_out ? Pricing::Invalid : Pricing::Fee;
}

TransactionRow row(const halvern::node::Authorized<halvern::node::Transaction>& transaction, const Lookup& lookup) {
  using halvern_types::transaction::get_value;
  TransactionRow out;
  out.txid = transaction.transaction.txid().to_string();
  out.size = platform::record::storage_size(transaction);
  uint64_t value_in = 0;
  bool known = true;
  for (const auto& [outpoint, leaf] : transaction.transaction.inputs) {
    (void)leaf;
    InputRow input{kind_text(outpoint), short_text(outpoint), std::nullopt};
    if (const auto spent = lookup(outpoint)) {
      input.value = get_value(*spent);
      value_in = saturating_add(value_in, *input.value);
    } else {
      known = false;
    }
    out.inputs.push_back(std::move(input));
  }
  if (known) out.value_in = value_in;
  for (const auto& output : transaction.transaction.outputs) {
    out.outputs.push_back({short_address(output.address), get_value(output)});
    out.value_out = saturating_add(out.value_out, get_value(output));
  }
  return out;
}

std::vector<TransactionRow> read(const halvern::node::Node& node, const halvern::wallet::Wallet& wallet) {
  halvern::wallet::Utxos coins;
  try {
    coins = wallet.get_utxos();
  } catch (const std::exception&) {
    // Priced from the chain's UTXO set alone.
  }
  std::vector<TransactionRow> rows;
  try {
    const platform::lmdb::ReadTxn txn = node.env().begin_read();
    const auto& chain_utxos = node.state().dbs().utxos;
    const Lookup lookup = [&](const OutPoint& outpoint) -> std::optional<Output> {
      if (auto coin = coins.find(outpoint); coin != coins.end()) return coin->second;
      return chain_utxos.try_get(txn, halvern_types::transaction::outpoint::OutPointKey(outpoint));
    };
    for (const auto& transaction : node.mempool().take_all(txn)) rows.push_back(row(transaction, lookup));
  } catch (const std::exception&) {
    rows.clear();
  }
  return rows;
}

void MemPoolExplorer::update(const app::App* app) {
  if (!app) return;
  if (!pool_watch_) {
    pool_watch_.emplace(app->node->mempool().transactions().watch(changed_.raiser()));
    wallet_changes_.emplace(app->runtime->executor(), app->wallet.watch());
  }
  if (wallet_changes_->poll_next() == util::PromiseStream::Poll::Item) changed_.raise();
  if (auto outcome = job_.poll()) {
    if (outcome->has_value()) snapshot_ = std::move(*outcome).value();
  }
  if (!job_.running() && changed_.take())
    job_.start_blocking(*app, [node = app->node, wallet = app->wallet] { return read(*node, wallet); });
}

}  // namespace quorvel_node::gui::mempool_explorer
