/*
 * Keeps the sats of a game straight outside the batch rules. Dividends are not pushed to accounts:
 * they accrue through the per-key accumulator, and an account's share is worked out when it is
 * read or settled. Settling must come before a debit or a change of keys, so that dividends
 * already earned count in full.
 */
#include "quorvel-core/game/game.hpp"

#include <string>

namespace quorvel_core::game {

uint64_t checked_add(uint64_t a, uint64_t b) {
  uint64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) platform::fatal("game amount overflow");
  return sum;
}

uint64_t Account::pending(u128 acc) const {
  return static_cast<uint64_t>((static_cast<u128>(keys) * acc - debt) >> 32);
}

Game Game::create(const Params& params, const Domain& domain, uint32_t start_height) {
  try {
    params.validate();
  } catch (const params::InvalidParams& e) {
    platform::fatal(std::string("invalid params: ") + e.what());
  }
  Game g;
  g.params = params;
  g.domain = domain;
  g.round = 1;
  g.deadline = params.start_time + 1;
  g.price = params.start_price;
  g.height = start_height - 1;  // wraps for start height 0
  return g;
}

void Game::settle(Account& account) {
  const uint64_t p = account.pending(acc);
  account.balance = checked_add(account.balance, p);
  // Only whole sats move to the debt. With 63,756.25 sats owed, 63,756 are paid and the quarter
  // stays pending.
  account.debt += static_cast<u128>(p) << 32;
  div_out = checked_add(div_out, p);
}

void Game::deposit(const XOnlyKey& player, uint64_t amount) {
  Account& account = accounts[player];
  account.balance = checked_add(account.balance, amount);
}

bool Game::withdraw(const XOnlyKey& player, uint64_t amount) {
  auto it = accounts.find(player);
  if (it == accounts.end()) return false;
  settle(it->second);
  if (it->second.balance < amount) return false;
  it->second.balance -= amount;
  return true;
}

uint64_t Game::balance(const XOnlyKey& player) const {
  auto it = accounts.find(player);
  if (it == accounts.end()) return 0;
  return checked_add(it->second.balance, it->second.pending(acc));
}

u128 Game::total() const {
  // Unsettled dividends are counted here and not in the accounts, so settling leaves the sum
  // unchanged.
  u128 sum = static_cast<u128>(pot) + streak_pool + (div_in - div_out);
  for (const auto& [key, account] : accounts) sum += account.balance;
  return sum;
}

NextBuy Game::next_buy(const Fork& fork) const {
  const uint32_t c = clock + 1;
  NextBuy next;
  // Mirrors the round end in process_batch without changing state: at clock 145 with deadline 145,
  // the next batch has clock 146 and opens a new round.
  if (deadline < c) {
    next.price = params.start_price;
    next.left = params.start_time;
    next.round = round + 1;
  } else {
    next.price = price;
    next.left = deadline - c;
    next.round = round;
  }
  next.step_ppm = fork.step_ppm(params, height + 1, next.left);
  next.price_after = fork::apply_step(next.price, next.step_ppm);
  return next;
}

}  // namespace quorvel_core::game
