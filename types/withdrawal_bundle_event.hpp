// One mainchain event on a withdrawal bundle, as the enforcer reports it; stored inside a
// mainchain block's events.
//
// Storage: the M6id (64-bit length 32, then its bytes), then the status index as u32: 44
// bytes. JSON: {"m6id": "<mainchain txid text>", "status": "Submitted"}.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "platform/codec/codec.hpp"
#include "types/hashes.hpp"
#include "platform/record/record.hpp"
#include "types/util/unit_enum.hpp"

namespace platform::json {
class Reader;
}

namespace halvern_types {

enum class WithdrawalBundleEventStatus : uint32_t { Confirmed, Failed, Submitted };
inline constexpr std::array<std::string_view, 3> kWithdrawalBundleEventStatusNames = {
    "Confirmed", "Failed", "Submitted"};

// The variant name: the JSON form and the debug text.
inline std::string_view to_string(WithdrawalBundleEventStatus status) {
  return kWithdrawalBundleEventStatusNames[static_cast<size_t>(status)];
}

template <platform::codec::ByteSink S>
void encode_storage(platform::codec::Writer<S>& w, WithdrawalBundleEventStatus value) {
  util::write_unit_enum(w, value);
}
inline void decode_storage(platform::codec::Reader& r, WithdrawalBundleEventStatus& out) {
  out = util::read_unit_enum<WithdrawalBundleEventStatus>(
      r, kWithdrawalBundleEventStatusNames.size());
}
void encode_json(nlohmann::ordered_json& out, WithdrawalBundleEventStatus value);
void decode_json(platform::json::Reader& r, WithdrawalBundleEventStatus& out);

struct WithdrawalBundleEvent {
  hashes::M6id m6id;
  WithdrawalBundleEventStatus status = WithdrawalBundleEventStatus::Confirmed;

  static constexpr std::string_view kName = "WithdrawalBundleEvent";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("m6id", self.m6id);
    v("status", self.status);
  }

  // "WithdrawalBundleEvent { m6id: M6id(<hex>), status: Submitted }".
  std::string debug() const;

  friend bool operator==(const WithdrawalBundleEvent&, const WithdrawalBundleEvent&) = default;
};

}  // namespace halvern_types
