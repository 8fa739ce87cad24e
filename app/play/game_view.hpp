// What the node shows of the game and of its own game account: the game confirmed at the
// sidechain tip beside a preview run on to the enforcer's L1 tip, with the figures a game move
// needs. `App::game_view` fills a `GameView`; everything here is a value and reads nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quorvel-core/entry.hpp"
#include "quorvel-core/fork.hpp"
#include "quorvel-core/game/game.hpp"

namespace quorvel_node::play {

using quorvel_core::entry::XOnlyKey;
using quorvel_core::fork::Fork;
using quorvel_core::game::Game;

// One game account as the node shows it.
struct AccountView {
  uint64_t balance_sats = 0;  // Game::balance: the balance plus pending dividends
  uint64_t keys = 0;
  uint64_t nonce = 0;  // the highest entry nonce the game has applied for the account

  bool operator==(const AccountView&) const = default;
};

// {"balance_sats":…,"keys":…,"nonce":…}, compact.
std::string to_json(const AccountView& account);

// The account `key` holds in `game`; none when the game has no such account.
std::optional<AccountView> account_in(const Game& game, const XOnlyKey& key);

struct GameView {
  Game confirmed{};  // the snapshot at the sidechain tip, or the initial game
  Game preview{};    // the tip's game run on over the stored L1 blocks up to the enforcer's tip
  uint32_t main_height = 0;   // the enforcer's L1 tip
  uint32_t start_height = 0;  // the L1 height at which the game opens
  uint32_t to_settle = 0;
  uint32_t peg_waiting = 0;
  std::optional<XOnlyKey> account_key{};  // none when the wallet cannot give it (no seed)

  // The node's own account in `preview` / in `confirmed`; none without a key or an account.
  std::optional<AccountView> account() const;
  std::optional<AccountView> confirmed_account() const;
};

// The price limit proposed for a buy: the game's price stepped up once for each of the next
// three L1 blocks (heights and blocks left saturating, each step rounded down, the price
// saturating at 2^64 - 1), under the fork rules in force.
uint64_t default_max_price(const Game& game);
// The same under `fork`.
uint64_t default_max_price(const Game& game, const Fork& fork);

}  // namespace quorvel_node::play
