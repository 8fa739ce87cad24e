// The JSON views of the game that the game methods answer with. Every object is written with its
// members in ascending byte order of their names (nlohmann::json keeps its members in a sorted
// map); numbers are unsigned integers, amounts in sats, keys as 64 lower-case hex digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "lib/game/config.hpp"
#include "quorvel-core/entry.hpp"
#include "quorvel-core/fork.hpp"
#include "quorvel-core/game/game.hpp"

namespace quorvel_node::rpc_server {

using quorvel_core::entry::XOnlyKey;
using quorvel_core::game::Game;

// The game summary of `game` under the fork rules `fork`: counts, pools, price and the terms of
// the next buy; "total_sats" and "next_price_after_sats" capped at 2^64 − 1, "keys" summed
// modulo 2^64. Never fails.
nlohmann::json game_json(const Game& game, const quorvel_core::fork::Fork& fork = halvern::game::fork());

// The account summary of `key` in `game` ("balance_sats" with pending dividends, "keys",
// "nonce"), or null when the game holds no such account.
nlohmann::json account_json(const Game& game, const XOnlyKey& key);

// The answer of `game_account`: the confirmed account summary with "preview" (the summary in the
// preview game, null without one); zeros with a "preview" object when only the preview game
// holds the account; null when neither does.
nlohmann::json game_account_json(const Game& confirmed, const std::optional<Game>& preview, const XOnlyKey& key);

// What the game view adds to `game_state`.
struct ViewTerms {
  Game preview;
  uint32_t to_settle = 0;
  uint32_t peg_waiting = 0;
};

// The answer of `game_state`: the summary of the confirmed game with the configured heights
// (null without `config`), the mempool's size (null when unread) and the view's preview,
// to-settle and peg-waiting terms (null without a view).
nlohmann::json game_state_json(const Game& confirmed, const halvern::game::Config* config,
                               const std::optional<ViewTerms>& view, std::optional<std::size_t> mempool_txs,
                               const quorvel_core::fork::Fork& fork = halvern::game::fork());

}  // namespace quorvel_node::rpc_server
