// The software's version, 0.18.6: what every store records when it is created and compares its
// stored record with, and what a peer connection tells its peers.
#pragma once

#include "types/version.hpp"

namespace halvern::types {

inline constexpr halvern_types::Version VERSION{0, 18, 6};

}  // namespace halvern::types
