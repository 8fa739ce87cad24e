/*
 * Compares an L1 block's height with an activation height; the first overload only supplies the
 * stored configuration to the second.
 */
#include "lib/game/coin_deposits.hpp"

namespace halvern::game {

bool coin_deposits_active(const platform::lmdb::Txn& txn, const archive::Archive& archive,
                          const platform::bitcoin::BlockHash& block) {
  return coin_deposits_active(txn, archive, block, config());
}

bool coin_deposits_active(const platform::lmdb::Txn& txn, const archive::Archive& archive,
                          const platform::bitcoin::BlockHash& block, const Config* config) {
  if (!config) return false;
  // The optionals are tested for presence, not value, so a configured height of 0 counts as set.
  const auto threshold =
      config->coin_deposits_height ? config->coin_deposits_height : config->fork_height;
  if (!threshold) return false;
  return archive.get_main_header_info(txn, block).height >= *threshold;
}

}  // namespace halvern::game
