/*
 * Keeps block infos in a linked list for order and a hash map of list iterators for lookup; both
 * must describe the same entries. Lookup by hash goes through the map, while the deposit and
 * latest-block queries walk the list. Code that adds or removes a list node has to update the map
 * as well.
 */
#include "lib/types/proto/mainchain/two_way_peg_data.hpp"

#include <ranges>

namespace halvern::types::proto::mainchain {

TwoWayPegData::TwoWayPegData(const TwoWayPegData& other) : entries_(other.entries_) {
  // The copied list has nodes of its own, so the index is rebuilt from them; copied iterators
  // would point into the other object's list.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) index_.emplace(it->first, it);
}

TwoWayPegData& TwoWayPegData::operator=(TwoWayPegData other) noexcept {
  // Swapping lists leaves their nodes in place, so the iterators in the swapped indexes stay
  // valid.
  entries_.swap(other.entries_);
  index_.swap(other.index_);
  return *this;
}

void TwoWayPegData::insert(const MainBlockHash& hash, BlockInfo info) {
  if (auto found = index_.find(hash); found != index_.end()) {
    entries_.erase(found->second);
    index_.erase(found);
  }
  entries_.emplace_back(hash, std::move(info));
  index_.emplace(hash, std::prev(entries_.end()));
}

const BlockInfo* TwoWayPegData::find(const MainBlockHash& hash) const {
  auto found = index_.find(hash);
  return found == index_.end() ? nullptr : &found->second->second;
}

std::vector<std::pair<MainBlockHash, std::vector<std::reference_wrapper<const Deposit>>>>
TwoWayPegData::deposits() const {
  std::vector<std::pair<MainBlockHash, std::vector<std::reference_wrapper<const Deposit>>>> out;
  for (const auto& [hash, info] : entries_) {
    if (!info.has_deposit()) continue;
    auto& [_, list] = out.emplace_back(hash, std::vector<std::reference_wrapper<const Deposit>>{});
    // List nodes do not move, so these references survive inserts of other hashes but not a
    // replacement of this one.
    for (const Deposit& d : info.deposits()) list.emplace_back(d);
  }
  return out;
}

std::vector<std::pair<MainBlockHash, std::vector<Deposit>>> TwoWayPegData::into_deposits() && {
  std::vector<std::pair<MainBlockHash, std::vector<Deposit>>> out;
  for (auto& [hash, info] : entries_) {
    if (!info.has_deposit()) continue;
    auto& [_, list] = out.emplace_back(hash, std::vector<Deposit>{});
    for (BlockEvent& e : info.events) {
      if (auto* d = std::get_if<Deposit>(&e)) list.push_back(std::move(*d));
    }
  }
  // The entries now hold moved-from deposits, so list and index are emptied together.
  entries_.clear();
  index_.clear();
  return out;
}

std::optional<MainBlockHash> TwoWayPegData::latest_deposit_block_hash() const {
  for (const auto& [hash, info] : entries_ | std::views::reverse) {
    if (info.has_deposit()) return hash;
  }
  return std::nullopt;
}

std::optional<MainBlockHash> TwoWayPegData::latest_withdrawal_bundle_event_block_hash() const {
  for (const auto& [hash, info] : entries_ | std::views::reverse) {
    if (info.has_withdrawal_bundle_event()) return hash;
  }
  return std::nullopt;
}

}  // namespace halvern::types::proto::mainchain
