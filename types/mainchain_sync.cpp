/*
 * Converts the sync phase to and from its JSON name, and describes the phase and the progress
 * record for OpenAPI. The writer, the reader and the schema share kMainchainSyncPhaseNames,
 * indexed by the enum's value, so names and enumerators must stay in the same order.
 */
#include "types/mainchain_sync.hpp"

#include "types/schema.hpp"
#include "platform/record/json.hpp"

namespace halvern_types {

void encode_json(platform::record::Json& out, MainchainSyncPhase value) {
  util::write_unit_enum_json(out, kMainchainSyncPhaseNames[static_cast<size_t>(value)]);
}

void decode_json(platform::json::Reader& r, MainchainSyncPhase& out) {
  // The reader returns an index into the names: "writing" gives 2, which is Writing.
  out = static_cast<MainchainSyncPhase>(util::read_unit_enum_json(r, kMainchainSyncPhaseNames));
}

schema::Component describe(std::type_identity<MainchainSyncPhase>) {
  schema::Schema s = schema::string();
  s.enum_values.assign(kMainchainSyncPhaseNames.begin(), kMainchainSyncPhaseNames.end());
  s.describe("Step of the startup sync with the mainchain");
  return {"MainchainSyncPhase", std::move(s), {}};
}

schema::Component describe(std::type_identity<MainchainSyncProgress>) {
  schema::Schema s = schema::object();
  s.describe("Progress of the startup sync with the mainchain");
  s.property("phase", schema::ref<MainchainSyncPhase>());
  s.property("done", schema::integer<uint32_t>());
  s.property("total", schema::integer<uint32_t>());
  s.property("tip_height", schema::integer<uint32_t>().describe(
                               "Height of the mainchain tip that the sync moves to"));
  // The phase property holds only a reference, so the phase's own component goes along as nested.
  return {"MainchainSyncProgress", std::move(s), schema::nested_of<MainchainSyncPhase>()};
}

}  // namespace halvern_types
