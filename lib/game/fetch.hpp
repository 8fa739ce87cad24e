// Reading one L1 block for the game, from the configured L1 node or Esplora server, and reducing
// it to its game data. Every call blocks (one or two HTTP requests of up to the time-out each,
// and the cookie file); run it where blocking is allowed, outside any database transaction.
// Nothing is kept between calls; calls may run in parallel.
#pragma once

#include <chrono>
#include <cstddef>

#include "lib/game/config.hpp"
#include "lib/game/fetch_error.hpp"
#include "lib/game/main_game_data.hpp"
#include "platform/bitcoin/hashes.hpp"

namespace halvern::game {

// How long one request may take and how much of a body is kept.
struct FetchLimits {
  std::chrono::milliseconds timeout{120'000};
  size_t rpc_body_max = size_t{256} << 20;     // past it the L1 node's answer is refused
  size_t esplora_body_max = size_t{64} << 20;  // past it the rest is not read
};

// The game data of L1 block `hash` from the source of the stored configuration: Esplora when it
// names one, else the L1 node; no fallback, no retry. Throws FetchError (NoConfig while the game
// is off, before any file or network access).
MainGameData fetch(const platform::bitcoin::BlockHash& hash);

// From the L1 node at `config.l1_rpc_url`. Throws FetchError: Cookie (before any request), Rpc,
// Malformed. No credential appears in any error.
MainGameData fetch_rpc(const Config& config, const platform::bitcoin::BlockHash& hash,
                       const FetchLimits& limits = {});

// From the Esplora server at `*config.l1_esplora_url`: the raw block, checked against `hash` and
// its Merkle root, and the BMM request's fee from its transaction record. Throws FetchError:
// Esplora, Malformed.
MainGameData fetch_esplora(const Config& config, const platform::bitcoin::BlockHash& hash,
                           const FetchLimits& limits = {});

}  // namespace halvern::game
