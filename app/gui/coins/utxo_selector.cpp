#include "app/gui/coins/utxo_selector.hpp"

#include <limits>
#include <mutex>
#include <set>
#include <shared_mutex>

namespace quorvel_node::gui::coins::utxo_selector {

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

Listing list(const halvern::wallet::Utxos& cache, const halvern_types::transaction::Transaction& base_tx) {
  std::set<OutPoint> spent;
  for (const auto& [outpoint, leaf] : base_tx.inputs) {
    (void)leaf;
    spent.insert(outpoint);
  }
  Listing out;
  for (const auto& [outpoint, output] : cache) {
    if (spent.contains(outpoint)) continue;
    out.total = saturating_add(out.total, halvern_types::transaction::get_value(output));
    out.utxos.emplace_back(outpoint, output);
  }
  sort_by_key(out.utxos);
  return out;
}

Listing list(const app::App* app, const halvern_types::transaction::Transaction& base_tx) {
  if (!app) return {};
  std::shared_lock lock(app->utxos->mutex);
  return list(app->utxos->utxos, base_tx);
}

halvern_types::transaction::inputs::Input spend(const OutPoint& outpoint, const Output& output) {
  return {outpoint, halvern_types::transaction::output::leaf_hash(halvern_types::transaction::output::PointedOutputRef{outpoint, output})};
}

}  // namespace quorvel_node::gui::coins::utxo_selector
