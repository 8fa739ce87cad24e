// The status the chain state records for a withdrawal bundle (with a height-stamped history,
// so that disconnecting blocks can restore it). Storage: the index as u32 little-endian; JSON:
// the variant name ("SubmittedUnexpected"), also read from {"Name": null}.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <type_traits>

#include "platform/codec/codec.hpp"
#include "types/util/unit_enum.hpp"

namespace platform::json {
class Reader;
}

namespace halvern_types::schema {
struct Component;
}  // namespace halvern_types::schema

namespace halvern_types {

enum class WithdrawalBundleStatus : uint32_t {
  Confirmed,
  Dropped,
  Failed,
  Pending,
  Submitted,
  SubmittedUnexpected,
};
inline constexpr std::array<std::string_view, 6> kWithdrawalBundleStatusNames = {
    "Confirmed", "Dropped", "Failed", "Pending", "Submitted", "SubmittedUnexpected"};

// The variant name: the JSON form and the debug text.
inline std::string_view to_string(WithdrawalBundleStatus status) {
  return kWithdrawalBundleStatusNames[static_cast<size_t>(status)];
}

template <platform::codec::ByteSink S>
void encode_storage(platform::codec::Writer<S>& w, WithdrawalBundleStatus value) {
  util::write_unit_enum(w, value);
}
inline void decode_storage(platform::codec::Reader& r, WithdrawalBundleStatus& out) {
  out = util::read_unit_enum<WithdrawalBundleStatus>(r, kWithdrawalBundleStatusNames.size());
}
void encode_json(nlohmann::ordered_json& out, WithdrawalBundleStatus value);
void decode_json(platform::json::Reader& r, WithdrawalBundleStatus& out);

// OpenAPI: "WithdrawalBundleStatus", a string of the six names.
schema::Component describe(std::type_identity<WithdrawalBundleStatus>);

}  // namespace halvern_types
