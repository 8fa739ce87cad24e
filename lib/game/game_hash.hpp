// The hash that a sidechain header commits to: unkeyed BLAKE3 over the game state's storage
// encoding (not a canonical encoding), streamed into the hasher.
#pragma once

#include "platform/blake3/blake3.hpp"
#include "quorvel-core/game/game.hpp"

namespace halvern::game {

// BLAKE3 of exactly the bytes the game state is stored as. While the game is off there is no
// state; callers then use 32 zero bytes.
platform::blake3::Digest game_hash(const quorvel_core::game::Game& game);

}  // namespace halvern::game
