// Where a peer's chain stands, as its heartbeats say: `TipInfo`, `PeerState` and the identity of
// one such state, `PeerStateId`.
//
// Storage and peer-message encoding of a `PeerState`: the option tag of `tip_info`; if present
// `block_height` (u32), the tip's block hash (32 bytes), its mainchain block hash (u64 32, then
// the 32 bytes in internal order) and `total_work` (u64 32, then 32 bytes big-endian); then the
// version's three u64 numbers. 25 bytes without a tip, 141 with one.
//
// Debug forms (platform/record/debug.hpp) follow the field lists: "PeerState { tip_info:
// Some(TipInfo { block_height: 7, tip: Tip { .. }, total_work: 123 }), version: Version { .. } }";
// a `PeerStateId` shows its hex digits in double quotes.
//
// `PeerStateId` hashes a different, fixed layout (25 or 125 bytes): tag, height, the two hashes
// raw, the work little-endian, the version.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lib/types/proto/mainchain/block_info.hpp"
#include "platform/record/record.hpp"
#include "types/tip.hpp"
#include "types/version.hpp"

namespace halvern::net::peer {

using Work = halvern::types::proto::mainchain::Work;

struct TipInfo {
  uint32_t block_height = 0;
  halvern_types::Tip tip;
  Work total_work;  // mainchain work up to and including the tip's mainchain block

  static constexpr std::string_view kName = "TipInfo";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("block_height", self.block_height);
    v("tip", self.tip);
    v("total_work", self.total_work, halvern::types::proto::mainchain::WorkCodec{});
  }
  friend bool operator==(const TipInfo&, const TipInfo&) = default;
};

struct PeerState {
  std::optional<TipInfo> tip_info;  // absent while the sender has no tip
  halvern_types::Version version;

  static constexpr std::string_view kName = "PeerState";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("tip_info", self.tip_info);
    v("version", self.version);
  }
  friend bool operator==(const PeerState&, const PeerState&) = default;
};

// The hash of a `PeerState`'s identity layout (see above). Equal states give equal ids.
class PeerStateId {
 public:
  PeerStateId() = default;
  explicit PeerStateId(const std::array<uint8_t, 32>& bytes) : bytes_(bytes) {}
  explicit PeerStateId(const PeerState& state);

  const std::array<uint8_t, 32>& as_bytes() const noexcept { return bytes_; }
  // 64 lower-case hex digits.
  std::string to_string() const;
  // The hex digits in double quotes.
  std::string debug_string() const { return '"' + to_string() + '"'; }

  friend bool operator==(const PeerStateId&, const PeerStateId&) = default;
  friend auto operator<=>(const PeerStateId&, const PeerStateId&) = default;

 private:
  std::array<uint8_t, 32> bytes_{};
};

}  // namespace halvern::net::peer

template <>
struct std::hash<halvern::net::peer::PeerStateId> {
  size_t operator()(const halvern::net::peer::PeerStateId& id) const noexcept;
};
