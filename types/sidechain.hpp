// This sidechain's place on the mainchain.
#pragma once

#include <cstdint>

namespace halvern_types {

// The sidechain's slot (its sidechain number): named in every enforcer request, its deposit
// texts, its drivechain output script, its BMM commitments and requests, and the game's domain.
inline constexpr std::uint8_t kSidechainSlot = 88;

}  // namespace halvern_types
