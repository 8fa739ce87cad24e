// The game data of one L1 block: how many transactions it has, the game entries it carries and
// the fee of its BMM request for this sidechain. Both L1 block sources reduce a block to output
// scripts per transaction; the rules here work on that shape alone.
//
// Storage encoding (a record): n_tx u32, entries as a 64-bit count of byte strings with 64-bit
// lengths, bmm_bid as a one-byte option tag and a u64.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/bitcoin/hashes.hpp"
#include "platform/codec/codec.hpp"
#include "quorvel-core/entry.hpp"

namespace halvern::game {

using platform::codec::Bytes;

// One list per transaction in block order (the coinbase first), of its output scripts in order.
using ScriptLists = std::vector<std::vector<Bytes>>;

struct MainGameData {
  uint32_t n_tx = 0;                // transactions in the block, the coinbase included
  std::vector<Bytes> entries{};     // entry payloads in block and output order
  std::optional<uint64_t> bmm_bid{};  // fee in sats of the BMM request for our slot

  static constexpr std::string_view kName = "MainGameData";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("n_tx", self.n_tx);
    v("entries", self.entries);
    v("bmm_bid", self.bmm_bid);
  }
  bool operator==(const MainGameData&) const = default;

  // The entries that decode, in order; the others are left out without notice.
  std::vector<quorvel_core::entry::Entry> decode_entries() const;
};

// The payloads of the entry scripts outside the coinbase that decode, in block and output order,
// written back in their encoding. Signatures are not checked here.
std::vector<Bytes> game_data(const ScriptLists& lists);

// The index of the transaction holding the first BMM request for slot 88 that matches the first
// slot-88 commitment of the coinbase and names `prev` (internal byte order) as the previous L1
// block; at least 1. Nothing without such a commitment or request.
std::optional<size_t> bmm_request(const ScriptLists& lists, const platform::bitcoin::BlockHash& prev);

// A fee in coins as an L1 node reports it, in sats: times 100,000,000, rounded half away from
// zero; negative values and NaN give 0, values past the u64 range its largest value.
uint64_t fee_sats(double coins) noexcept;

}  // namespace halvern::game
