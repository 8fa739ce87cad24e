/*
 * Turns game state into JSON values for the game calls. game_json summarizes one game, and
 * game_state_json runs it on the confirmed game and again on the view's preview, nested under
 * "preview". account_json looks up one key, and game_account_json joins its results for the
 * confirmed and preview games. The functions share no mutable state, and optional inputs that are
 * absent become null members, so a caller finds the same names either way.
 */
#include "app/rpc_server/game_json.hpp"

#include <limits>

#include "platform/bitcoin/hex.hpp"

namespace quorvel_node::rpc_server {

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Both arms are built as json, because the conditional needs one common type.
nlohmann::json height_or_null(const std::optional<uint32_t>& height) {
  return height ? nlohmann::json(*height) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json game_json(const Game& game, const quorvel_core::fork::Fork& fork) {
  const quorvel_core::game::NextBuy next = game.next_buy(fork);
  nlohmann::json out = nlohmann::json::object();
  out["l1_height"] = game.height;
  out["clock"] = game.clock;
  out["round"] = game.round;
  out["deadline"] = game.deadline;
  // Guards the unsigned subtraction, which would wrap once the clock passes the deadline. Clock 10
  // of 100 gives 90; clock 100 of 100 gives 0.
  out["left"] = game.clock >= game.deadline ? 0u : game.deadline - game.clock;
  out["next_left"] = next.left;
  out["next_step_ppm"] = next.step_ppm;
  out["next_price_after_sats"] = next.price_after;
  out["price_sats"] = game.price;
  out["pot_sats"] = game.pot;
  out["bonus_pool_sats"] = game.streak_pool;
  if (game.streak) {
    out["streak"] = {{"producer", platform::bitcoin::hex_encode(game.streak->producer)},
                     {"blocks", game.streak->count}};
  } else {
    out["streak"] = nullptr;
  }
  out["accounts"] = game.accounts.size();
  const quorvel_core::game::u128 total = game.total();
  // Compared at 128 bits before narrowing; casting first would wrap a large total to a small
  // number.
  out["total_sats"] = total > kMax ? kMax : static_cast<uint64_t>(total);
  uint64_t keys = 0;
  for (const auto& [key, account] : game.accounts) keys += account.keys;  // wraps modulo 2^64
  out["keys"] = keys;
  return out;
}

nlohmann::json account_json(const Game& game, const XOnlyKey& key) {
  auto found = game.accounts.find(key);
  if (found == game.accounts.end()) return nullptr;
  // Asks game.balance(key) instead of reading the stored balance, which would leave out pending
  // dividends.
  return {{"balance_sats", game.balance(key)}, {"keys", found->second.keys}, {"nonce", found->second.nonce}};
}

nlohmann::json game_account_json(const Game& confirmed, const std::optional<Game>& preview, const XOnlyKey& key) {
  nlohmann::json later = preview ? account_json(*preview, key) : nlohmann::json(nullptr);
  nlohmann::json out = account_json(confirmed, key);
  if (out.is_null()) {
    if (later.is_null()) return nullptr;
    // Zeros stand in so that the preview object has a confirmed part to hang on.
    out = {{"balance_sats", 0}, {"keys", 0}, {"nonce", 0}};
  }
  out["preview"] = std::move(later);
  return out;
}

nlohmann::json game_state_json(const Game& confirmed, const halvern::game::Config* config,
                               const std::optional<ViewTerms>& view, std::optional<std::size_t> mempool_txs,
                               const quorvel_core::fork::Fork& fork) {
  nlohmann::json out = game_json(confirmed, fork);
  std::optional<uint32_t> fork_height = config ? config->fork_height : std::nullopt;
  std::optional<uint32_t> coin_deposits = config ? config->coin_deposits_height : std::nullopt;
  // An explicit height wins: 420 with fork height 450 stays 420, unset becomes 450, and with
  // neither the member is null.
  if (!coin_deposits) coin_deposits = fork_height;
  out["fork_height"] = height_or_null(fork_height);
  out["coin_deposits_height"] = height_or_null(coin_deposits);
  out["start_height"] = config ? nlohmann::json(config->start_height) : nlohmann::json(nullptr);
  out["to_settle"] = view ? nlohmann::json(view->to_settle) : nlohmann::json(nullptr);
  out["peg_waiting"] = view ? nlohmann::json(view->peg_waiting) : nlohmann::json(nullptr);
  out["mempool_txs"] = mempool_txs ? nlohmann::json(*mempool_txs) : nlohmann::json(nullptr);
  out["preview"] = view ? game_json(view->preview, fork) : nlohmann::json(nullptr);
  return out;
}

}  // namespace quorvel_node::rpc_server
