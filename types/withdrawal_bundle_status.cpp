/*
 * Converts the bundle status to and from its JSON name and describes it for the schema.
 */
#include "types/withdrawal_bundle_status.hpp"

#include "types/schema.hpp"
#include "platform/record/json.hpp"

namespace halvern_types {

void encode_json(platform::record::Json& out, WithdrawalBundleStatus value) {
  util::write_unit_enum_json(out, to_string(value));
}

void decode_json(platform::json::Reader& r, WithdrawalBundleStatus& out) {
  out = static_cast<WithdrawalBundleStatus>(
      util::read_unit_enum_json(r, kWithdrawalBundleStatusNames));
}

schema::Component describe(std::type_identity<WithdrawalBundleStatus>) {
  schema::Schema s = schema::string();
  // Taking the names from the table the JSON reader uses keeps the schema and the accepted names
  // in step.
  s.enum_values.assign(kWithdrawalBundleStatusNames.begin(), kWithdrawalBundleStatusNames.end());
  return {"WithdrawalBundleStatus", std::move(s), {}};
}

}  // namespace halvern_types
