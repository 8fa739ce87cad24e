// A map that keeps at most a fixed number of entries and, when a new key would exceed it, drops
// the entry that was inserted longest ago. The net task keeps what peers make it remember in
// these, so no peer can grow them without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace halvern::node::net_task {

template <class K, class V, class Less = std::less<K>>
class BoundedMap {
 public:
  explicit BoundedMap(std::size_t capacity) : capacity_(capacity) {}

  std::size_t size() const noexcept { return entries_.size(); }
  bool contains(const K& key) const { return entries_.contains(key); }
  const V* find(const K& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second.second;
  }

  // When the map is full, removes and returns its oldest entry, so that a new key fits.
  std::optional<std::pair<K, V>> make_room() {
    if (entries_.size() < capacity_ || order_.empty()) return std::nullopt;
    auto oldest = entries_.find(order_.begin()->second);
    std::optional<std::pair<K, V>> out(std::in_place, oldest->first, std::move(oldest->second.second));
    entries_.erase(oldest);
    order_.erase(order_.begin());
    return out;
  }

  // The value under `key`, inserted default-constructed (as the newest entry, dropping the
  // oldest one when full) if absent.
  V& operator[](const K& key) {
    if (auto it = entries_.find(key); it != entries_.end()) return it->second.second;
    make_room();
    const uint64_t seq = next_seq_++;
    order_.emplace(seq, key);
    return entries_.emplace(key, std::pair<uint64_t, V>(seq, V{})).first->second.second;
  }

  // Removes and returns the value under `key`.
  std::optional<V> take(const K& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    order_.erase(it->second.first);
    std::optional<V> out(std::move(it->second.second));
    entries_.erase(it);
    return out;
  }

 private:
  std::size_t capacity_;
  uint64_t next_seq_ = 0;
  std::map<K, std::pair<uint64_t, V>, Less> entries_;
  std::map<uint64_t, K> order_;
};

}  // namespace halvern::node::net_task
