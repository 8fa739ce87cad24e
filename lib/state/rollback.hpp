// The history of a value that changes as sidechain blocks are connected, so that disconnecting
// a block restores the value it had before.
//
// Storage: `HeightStamped` is the value's storage encoding, then the height as u32
// little-endian; `RollBack` is a u64 count (at least 1), then the entries oldest first.
// Decoding fails on a count of 0 and on whatever fails the entries.
#pragma once

#include <cstdint>
#include <optional>
#include <ranges>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/codec/codec.hpp"
#include "platform/record/record.hpp"
#include "platform/record/storage.hpp"

namespace halvern::state::rollback {

// A value with the sidechain height of the block that set it.
template <class T>
struct HeightStamped {
  T value{};
  uint32_t height = 0;

  static constexpr std::string_view kName = "HeightStamped";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("value", self.value);
    v("height", self.height);
  }
  friend bool operator==(const HeightStamped&, const HeightStamped&) = default;
};

// A non-empty history, oldest first, whose heights never decrease.
template <class T>
class RollBack {
 public:
  // The history with one entry.
  RollBack(T value, uint32_t height) { entries_.push_back({std::move(value), height}); }

  // Appends (value, height) unless `height` is below the latest entry's; then the history is
  // unchanged and the value is handed back.
  std::optional<T> push(T value, uint32_t height) {
    if (height < entries_.back().height) return value;
    entries_.push_back({std::move(value), height});
    return std::nullopt;
  }

  // Takes the latest entry off: (the rest, or none when it was the only entry; the latest).
  std::pair<std::optional<RollBack>, HeightStamped<T>> pop() && {
    HeightStamped<T> latest = std::move(entries_.back());
    entries_.pop_back();
    if (entries_.empty()) return {std::nullopt, std::move(latest)};
    return {std::move(*this), std::move(latest)};
  }

  const HeightStamped<T>& latest() const noexcept { return entries_.back(); }
  // The entries, oldest first; `newest_first()` walks them the other way.
  const std::vector<HeightStamped<T>>& entries() const noexcept { return entries_; }
  auto newest_first() const { return entries_ | std::views::reverse; }

  friend bool operator==(const RollBack&, const RollBack&) = default;

  template <platform::codec::ByteSink S>
  friend void encode_storage(platform::codec::Writer<S>& w, const RollBack& history) {
    platform::record::write_storage(w, history.entries_);
  }
  friend void decode_storage(platform::codec::Reader& r, RollBack& out) {
    auto entries = platform::record::read_storage<std::vector<HeightStamped<T>>>(r);
    if (entries.empty()) throw platform::codec::DecodeError::custom("a roll-back history needs an entry");
    out.entries_ = std::move(entries);
  }

  // For decoders, which read into a default value; not a valid history until filled.
  RollBack() = default;

 private:
  std::vector<HeightStamped<T>> entries_;
};

}  // namespace halvern::state::rollback

namespace halvern::state {
using rollback::HeightStamped;
using rollback::RollBack;
}  // namespace halvern::state
