#include "types/withdrawal_bundle_status.hpp"

#include "types/util/json.hpp"

namespace halvern_types {

void encode_json(util::Json& out, WithdrawalBundleStatus value) {
  util::write_unit_enum_json(out, to_string(value));
}

void decode_json(platform::json::Reader& r, WithdrawalBundleStatus& out) {
  out = static_cast<WithdrawalBundleStatus>(
      util::read_unit_enum_json(r, kWithdrawalBundleStatusNames));
}

}  // namespace halvern_types
