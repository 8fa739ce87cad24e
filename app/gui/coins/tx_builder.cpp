#include "app/gui/coins/tx_builder.hpp"

#include <limits>
#include <set>

namespace quorvel_node::gui::coins::tx_builder {

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

ValueIn value_in(const halvern::wallet::Utxos& cache, const halvern_types::transaction::Transaction& base_tx) {
  ValueIn out;
  std::set<OutPoint> counted;
  for (const auto& [outpoint, leaf] : base_tx.inputs) {
    (void)leaf;
    std::optional<Output> output;
    if (auto found = cache.find(outpoint); found != cache.end()) {
      output = found->second;
      if (counted.insert(outpoint).second)
        out.total = saturating_add(out.total, halvern_types::transaction::get_value(found->second));
    }
    out.rows.emplace_back(outpoint, std::move(output));
  }
  return out;
}

uint64_t value_out(const halvern_types::transaction::Transaction& base_tx) {
  uint64_t total = 0;
  for (const auto& output : base_tx.outputs) total = saturating_add(total, halvern_types::transaction::get_value(output));
  return total;
}

}  // namespace quorvel_node::gui::coins::tx_builder
