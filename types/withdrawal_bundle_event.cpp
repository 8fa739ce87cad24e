/*
 * Converts a bundle event's status to and from its JSON name and renders the whole event as debug
 * text.
 */
#include "types/withdrawal_bundle_event.hpp"

#include "platform/record/json.hpp"

namespace halvern_types {

void encode_json(platform::record::Json& out, WithdrawalBundleEventStatus value) {
  util::write_unit_enum_json(out, to_string(value));
}

void decode_json(platform::json::Reader& r, WithdrawalBundleEventStatus& out) {
  // The cast relies on the name table following the enumerator order.
  out = static_cast<WithdrawalBundleEventStatus>(
      util::read_unit_enum_json(r, kWithdrawalBundleEventStatusNames));
}

std::string WithdrawalBundleEvent::debug() const {
  return "WithdrawalBundleEvent { m6id: " + m6id.debug_string() +
         ", status: " + std::string(to_string(status)) + " }";
}

}  // namespace halvern_types
