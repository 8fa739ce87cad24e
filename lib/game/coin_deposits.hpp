// Whether sidechain blocks may carry game deposit outputs: decided per L1 block, from the game
// configuration's activation height (`coin_deposits_height`, else `fork_height`) and the
// archive's header info of that block.
#pragma once

#include "lib/archive/archive.hpp"
#include "lib/game/config.hpp"
#include "platform/bitcoin/hashes.hpp"
#include "platform/lmdb/lmdb.hpp"

namespace halvern::game {

// For a sidechain block whose BMM request names L1 block `block`: false while the game is off
// or no activation height is set (the archive is not read then); else whether the block's
// height is at least the activation height. Throws archive::Error: NoMainHeaderInfo when the
// block's header info is not stored, Db for a storage failure.
bool coin_deposits_active(const platform::lmdb::Txn& txn, const archive::Archive& archive,
                          const platform::bitcoin::BlockHash& block);

// The same under `config` (nullptr: the game is off) instead of the stored configuration.
bool coin_deposits_active(const platform::lmdb::Txn& txn, const archive::Archive& archive,
                          const platform::bitcoin::BlockHash& block, const Config* config);

}  // namespace halvern::game
