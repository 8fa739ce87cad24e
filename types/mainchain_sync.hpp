// Progress of the node's start-up sync with the mainchain, as the mainchain task updates it
// and `mainchain_sync_progress` reports it.
//
// JSON: the phase is its name ("idle", "headers", "writing", "state"); the progress is
// {"phase": ..., "done": 5, "total": 10, "tip_height": 900000}.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <type_traits>

#include "platform/record/record.hpp"
#include "types/util/unit_enum.hpp"

namespace platform::json {
class Reader;
}

namespace halvern_types::schema {
struct Component;
}  // namespace halvern_types::schema

namespace halvern_types {

// Step of the startup sync with the mainchain.
enum class MainchainSyncPhase : uint32_t { Idle, Headers, Writing, State };
inline constexpr std::array<std::string_view, 4> kMainchainSyncPhaseNames = {
    "idle", "headers", "writing", "state"};

// Reading takes exactly one of the four names (or {"name": null}).
void encode_json(nlohmann::ordered_json& out, MainchainSyncPhase value);
void decode_json(platform::json::Reader& r, MainchainSyncPhase& out);
// OpenAPI: "MainchainSyncPhase", a string of the four names.
schema::Component describe(std::type_identity<MainchainSyncPhase>);

// Progress of the startup sync with the mainchain.
struct MainchainSyncProgress {
  MainchainSyncPhase phase = MainchainSyncPhase::Idle;
  uint32_t done = 0;
  uint32_t total = 0;
  // Height of the mainchain tip that the sync moves to.
  uint32_t tip_height = 0;

  static constexpr std::string_view kName = "MainchainSyncProgress";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("phase", self.phase);
    v("done", self.done);
    v("total", self.total);
    v("tip_height", self.tip_height);
  }
  friend bool operator==(const MainchainSyncProgress&, const MainchainSyncProgress&) = default;
};

// OpenAPI: the object schema (used as a method's result, not registered), nesting
// "MainchainSyncPhase".
schema::Component describe(std::type_identity<MainchainSyncProgress>);

}  // namespace halvern_types
