/*
 * Turns outpoints and addresses into short display texts and sorts outpoint and output pairs by
 * encoded key. The texts are chosen by the alternative the variant holds, while the sort works on
 * a separate list of keys and positions and moves the entries once at the end.
 */
#include "app/gui/outpoints.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace quorvel_node::gui {

// Relies on the order of the variant's alternatives: index 0 is regular, 1 is coinbase, and
// whatever else reads as a deposit.
std::string kind_text(const OutPoint& outpoint) {
  switch (outpoint.index()) {
    case 0:
      return "regular";
    case 1:
      return "coinbase";
    default:
      return "deposit";
  }
}

std::string short_text(const OutPoint& outpoint) {
  namespace op = halvern_types::transaction::outpoint;
  const auto [hash, vout] = std::visit(
      [](const auto& point) -> std::pair<std::string, uint32_t> {
        using P = std::decay_t<decltype(point)>;
        // A deposit wraps a mainchain outpoint, so its txid and vout sit one level deeper than in
        // the other kinds.
        if constexpr (std::is_same_v<P, op::Deposit>)
          return {point.outpoint.txid.to_string(), point.outpoint.vout};
        else
          return {point.txid.to_string(), point.vout};
      },
      static_cast<const OutPoint::variant&>(outpoint));
  return hash.substr(0, 8) + ":" + std::to_string(vout);
}

std::string short_address(const halvern_types::address::Address& address) {
  return address.as_base58().substr(0, 8);
}

void sort_by_key(std::vector<std::pair<OutPoint, Output>>& entries) {
  using halvern_types::transaction::outpoint::OutPointKey;
  // Each key is encoded once rather than twice per comparison.
  std::vector<std::pair<OutPointKey, size_t>> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) keys.emplace_back(OutPointKey(entries[i].first), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<OutPoint, Output>> sorted;
  sorted.reserve(entries.size());
  // Each position occurs once in keys, so no entry is moved from twice. If entry 1 has the smaller
  // key of two, keys reads (k1, 1), (k0, 0) and entry 1 is moved first.
  for (const auto& [key, i] : keys) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

}  // namespace quorvel_node::gui
