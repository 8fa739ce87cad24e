#include "lib/game/main_game_data.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "types/sidechain.hpp"

namespace halvern::game {

using quorvel_core::entry::Entry;

namespace {

// OP_RETURN, a push of 37, the commitment header d1 61 73 68, the slot; then h*.
constexpr std::array<uint8_t, 7> kCommitmentPrefix = {0x6a, 0x25, 0xd1, 0x61, 0x73, 0x68,
                                                      halvern_types::kSidechainSlot};
constexpr size_t kCommitmentSize = kCommitmentPrefix.size() + 32;
// OP_RETURN, a push of 68, the request header 00 bf 00, the slot; then h* and the previous block.
constexpr std::array<uint8_t, 6> kRequestPrefix = {0x6a, 0x44, 0x00, 0xbf, 0x00,
                                                   halvern_types::kSidechainSlot};
constexpr size_t kRequestSize = kRequestPrefix.size() + 64;

template <size_t N>
bool starts_with(const Bytes& script, const std::array<uint8_t, N>& prefix) {
  return script.size() >= N && std::equal(prefix.begin(), prefix.end(), script.begin());
}

}  // namespace

std::vector<Entry> MainGameData::decode_entries() const {
  std::vector<Entry> out;
  out.reserve(entries.size());
  for (const Bytes& payload : entries) {
    try {
      out.push_back(Entry::decode(payload));
    } catch (const quorvel_core::entry::DecodeError&) {
      // stored payloads decoded once already; one that does not is simply not an entry
    }
  }
  return out;
}

std::vector<Bytes> game_data(const ScriptLists& lists) {
  std::vector<Bytes> out;
  for (size_t tx = 1; tx < lists.size(); ++tx) {
    for (const Bytes& script : lists[tx]) {
      try {
        if (auto entry = Entry::from_script(script)) out.push_back(entry->encode());
      } catch (const quorvel_core::entry::DecodeError&) {
        // an entry script whose payload does not decode is not an entry
      }
    }
  }
  return out;
}

std::optional<size_t> bmm_request(const ScriptLists& lists, const platform::bitcoin::BlockHash& prev) {
  if (lists.empty()) return std::nullopt;
  const Bytes* commitment = nullptr;
  for (const Bytes& script : lists[0]) {
    if (script.size() == kCommitmentSize && starts_with(script, kCommitmentPrefix)) {
      commitment = &script;
      break;
    }
  }
  if (!commitment) return std::nullopt;
  const auto h_star = commitment->begin() + kCommitmentPrefix.size();
  const auto& prev_bytes = prev.bytes();
  for (size_t tx = 1; tx < lists.size(); ++tx) {
    for (const Bytes& script : lists[tx]) {
      if (script.size() != kRequestSize || !starts_with(script, kRequestPrefix)) continue;
      const auto request_h_star = script.begin() + kRequestPrefix.size();
      if (std::equal(request_h_star, request_h_star + 32, h_star) &&
          std::equal(prev_bytes.begin(), prev_bytes.end(), request_h_star + 32))
        return tx;
    }
  }
  return std::nullopt;
}

uint64_t fee_sats(double coins) noexcept {
  const double sats = std::round(coins * 100'000'000.0);  // halves away from zero
  if (std::isnan(sats) || sats <= 0) return 0;
  // 2^64 is exact as a double; everything below it converts without overflow.
  if (sats >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(sats);
}

}  // namespace halvern::game
