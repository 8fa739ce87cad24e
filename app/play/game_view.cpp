/*
 * Looks up accounts in a game and works out the price limit proposed for a buy. The two GameView
 * lookups share account_in and differ only in the game they read, so an account can be present in
 * the preview and still absent from the confirmed game.
 */
#include "app/play/game_view.hpp"

#include <fmt/format.h>

#include <limits>

#include "lib/game/config.hpp"

namespace quorvel_node::play {

std::string to_json(const AccountView& account) {
  return fmt::format(R"({{"balance_sats":{},"keys":{},"nonce":{}}})", account.balance_sats, account.keys,
                     account.nonce);
}

std::optional<AccountView> account_in(const Game& game, const XOnlyKey& key) {
  const auto found = game.accounts.find(key);
  if (found == game.accounts.end()) return std::nullopt;
  return AccountView{game.balance(key), found->second.keys, found->second.nonce};
}

std::optional<AccountView> GameView::account() const {
  if (!account_key) return std::nullopt;
  return account_in(preview, *account_key);
}

std::optional<AccountView> GameView::confirmed_account() const {
  if (!account_key) return std::nullopt;
  return account_in(confirmed, *account_key);
}

uint64_t default_max_price(const Game& game) { return default_max_price(game, halvern::game::fork()); }

uint64_t default_max_price(const Game& game, const Fork& fork) {
  constexpr uint32_t kMaxHeight = std::numeric_limits<uint32_t>::max();
  const uint32_t left = game.next_buy(fork).left;
  uint64_t price = game.price;
  // Each step starts from the rounded result of the one before. With left = 1 the steps see 1, 0
  // and 0 blocks left; at 10,000 ppm a price of 199 becomes 200, 202, then 204.
  for (uint32_t k = 1; k <= 3; ++k) {
    const uint32_t height = game.height > kMaxHeight - k ? kMaxHeight : game.height + k;
    const uint32_t blocks_left = left < k - 1 ? 0 : left - (k - 1);
    price = quorvel_core::fork::apply_step(price, fork.step_ppm(game.params, height, blocks_left));
  }
  return price;
}

}  // namespace quorvel_node::play
