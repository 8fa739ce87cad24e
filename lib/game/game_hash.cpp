#include "lib/game/game_hash.hpp"
#include "platform/record/storage.hpp"

namespace halvern::game {

platform::blake3::Digest game_hash(const quorvel_core::game::Game& game) {
  platform::blake3::Hasher hasher;
  platform::codec::Writer w(hasher);
  platform::record::write_storage(w, game);
  return hasher.finalize();
}

}  // namespace halvern::game
