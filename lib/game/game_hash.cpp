#include "lib/game/game_hash.hpp"

namespace halvern::game {

platform::blake3::Digest game_hash(const quorvel_core::game::Game& game) {
  platform::blake3::Hasher hasher;
  platform::codec::Writer w(hasher);
  game.encode(w);
  return hasher.finalize();
}

}  // namespace halvern::game
