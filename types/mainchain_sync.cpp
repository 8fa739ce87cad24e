#include "types/mainchain_sync.hpp"

#include "types/util/json.hpp"

namespace halvern_types {

void encode_json(util::Json& out, MainchainSyncPhase value) {
  util::write_unit_enum_json(out, kMainchainSyncPhaseNames[static_cast<size_t>(value)]);
}

void decode_json(platform::json::Reader& r, MainchainSyncPhase& out) {
  out = static_cast<MainchainSyncPhase>(util::read_unit_enum_json(r, kMainchainSyncPhaseNames));
}

}  // namespace halvern_types
