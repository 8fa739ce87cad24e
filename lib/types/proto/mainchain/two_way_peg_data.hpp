// The `BlockInfo` of a run of L1 blocks: a map from mainchain block hash to block info that
// keeps insertion order (builders insert the oldest block first, so the last entry is the
// newest). Each hash occurs at most once; inserting a known hash replaces its info and moves it
// to the end.
#pragma once

#include <functional>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/types/proto/mainchain/block_info.hpp"

namespace halvern::types::proto::mainchain {

class TwoWayPegData {
 public:
  using Entry = std::pair<MainBlockHash, BlockInfo>;

  TwoWayPegData() = default;
  TwoWayPegData(const TwoWayPegData& other);
  TwoWayPegData(TwoWayPegData&&) noexcept = default;
  TwoWayPegData& operator=(TwoWayPegData other) noexcept;

  // Inserts `info` under `hash` as the last entry; a hash already present is moved there.
  void insert(const MainBlockHash& hash, BlockInfo info);

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  const BlockInfo* find(const MainBlockHash& hash) const;
  // The entries, first to last.
  const std::list<Entry>& entries() const noexcept { return entries_; }

  // For each entry with at least one deposit, first to last: its hash and its deposits in
  // event order, as references into this map.
  std::vector<std::pair<MainBlockHash, std::vector<std::reference_wrapper<const Deposit>>>> deposits() const;
  // The same, owning the deposits.
  std::vector<std::pair<MainBlockHash, std::vector<Deposit>>> into_deposits() &&;

  // The hash of the last entry that has a deposit, or none.
  std::optional<MainBlockHash> latest_deposit_block_hash() const;
  // The hash of the last entry that has a withdrawal-bundle event, or none.
  std::optional<MainBlockHash> latest_withdrawal_bundle_event_block_hash() const;

  friend bool operator==(const TwoWayPegData& a, const TwoWayPegData& b) { return a.entries_ == b.entries_; }

 private:
  std::list<Entry> entries_;
  std::unordered_map<MainBlockHash, std::list<Entry>::iterator> index_;
};

}  // namespace halvern::types::proto::mainchain
