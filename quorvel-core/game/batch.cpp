// Advancing a game over one L1 block: the batch rules and the block bonus.
#include <algorithm>
#include <limits>
#include <string>

#include "quorvel-core/game/game.hpp"

namespace quorvel_core::game {

namespace {

constexpr uint64_t kWhole = 10'000;  // basis points of a whole

// ⌊amount × bps / 10,000⌋, the product in 128 bits; at most `amount` for bps ≤ 10,000.
uint64_t share_of(uint64_t amount, uint64_t bps) {
  return static_cast<uint64_t>(static_cast<u128>(amount) * bps / kWhole);
}

void check_height_order(uint32_t height, uint32_t last) {
  const uint32_t expected = last + 1;  // wraps like the heights themselves
  if (height != expected)
    platform::fatal(
        "assertion `left == right` failed: blocks must be processed in L1 height order\n  left: " +
        std::to_string(height) + "\n right: " + std::to_string(expected));
}

// An entry that passed the first pass, with its payload kept for the tie-break of equal nonces.
struct Pending {
  const Entry* entry;
  platform::codec::Bytes payload;
};

}  // namespace

BatchOutcome Game::process_batch(uint32_t h, const std::vector<Entry>& entries, const Fork& fork) {
  check_height_order(h, height);
  height = h;
  clock += 1;
  const uint32_t c = clock;

  BatchOutcome out;
  out.height = h;
  out.clock = c;

  // Round end: pay out every pending dividend, then the jackpot (or roll the pot over).
  if (c > deadline) {
    for (auto& [key, account] : accounts) {
      settle(account);
      account.keys = 0;
      account.debt = 0;
    }
    pot = checked_add(pot, div_in - div_out);  // the rounding dust of the round's dividends

    RoundEnd end;
    end.round = round;
    if (last_buy) {
      const LastBuy last = std::move(*last_buy);
      last_buy.reset();
      const uint64_t jackpot = share_of(pot, params.jackpot_bps);
      uint64_t total_bought = 0;
      for (const auto& [key, k] : last.buyers) total_bought = checked_add(total_bought, k);
      for (const auto& [key, k] : last.buyers) {
        const auto it = accounts.find(key);
        if (it == accounts.end()) platform::fatal("a last buyer should have an account");
        const auto share = static_cast<uint64_t>(static_cast<u128>(jackpot) * k / total_bought);
        it->second.balance = checked_add(it->second.balance, share);
        pot -= share;
        end.winners.emplace_back(key, share);
      }
      end.last_buy_height = last.height;
      end.pot = pot;
    } else {
      end.rolled = pot;
      pot = 0;
    }
    streak_pool = checked_add(streak_pool, end.rolled);
    round += 1;
    deadline = params.start_time + c;
    price = params.start_price;
    acc = 0;
    total_keys = 0;
    div_in = 0;
    div_out = 0;
    out.round_end = std::move(end);
  }

  const uint64_t batch_price = price;
  const uint32_t left = deadline - c;
  out.price = batch_price;
  out.left = left;

  // First pass: the checks that need no account, the signature last as the dearest.
  std::map<XOnlyKey, std::vector<Pending>> groups;
  for (const Entry& e : entries) {
    std::optional<Reject> reject;
    if (e.expires < c) {
      reject = Reject::Expired;
    } else if (const auto* buy = std::get_if<entry::Buy>(&e.action)) {
      if (buy->round != round)
        reject = Reject::WrongRound;
      else if (buy->keys == 0 || buy->keys > params.max_keys)
        reject = Reject::BadKeys;
      else if (buy->max_price < batch_price)
        reject = Reject::PriceAboveMax;
    }
    if (!reject && !e.verify(domain)) reject = Reject::BadSignature;
    if (reject)
      out.rejected.emplace_back(e, *reject);
    else
      groups[e.player].push_back(Pending{&e, e.encode()});
  }

  // Second pass: per player in key order, entries by (nonce, payload bytes).
  uint64_t spend = 0;
  std::map<XOnlyKey, uint64_t> buyers;
  for (auto& [player, group] : groups) {
    std::stable_sort(group.begin(), group.end(), [](const Pending& a, const Pending& b) {
      if (a.entry->nonce != b.entry->nonce) return a.entry->nonce < b.entry->nonce;
      return a.payload < b.payload;
    });
    const auto it = accounts.find(player);
    if (it == accounts.end()) {
      for (const Pending& p : group) out.rejected.emplace_back(*p.entry, Reject::InsufficientFunds);
      continue;
    }
    Account& account = it->second;
    settle(account);
    uint64_t bought = 0;
    for (const Pending& p : group) {
      const Entry& e = *p.entry;
      std::optional<uint64_t> cost;
      const auto* buy = std::get_if<entry::Buy>(&e.action);
      if (buy) {
        const u128 product = static_cast<u128>(buy->keys) * batch_price;
        if (product <= std::numeric_limits<uint64_t>::max()) cost = static_cast<uint64_t>(product);
      } else {
        const uint64_t amount = std::get<entry::Cashout>(e.action).amount;
        if (amount > 0)
          cost = amount;
        else if (account.balance > 0)
          cost = account.balance;
      }
      if (e.nonce <= account.nonce) {
        out.rejected.emplace_back(e, Reject::StaleNonce);
        continue;
      }
      if (!cost || account.balance < *cost) {
        out.rejected.emplace_back(e, Reject::InsufficientFunds);
        continue;
      }
      account.balance -= *cost;
      account.nonce = e.nonce;
      if (buy) {
        bought = checked_add(bought, buy->keys);
        spend = checked_add(spend, *cost);
      } else {
        const auto& dest = std::get<entry::Cashout>(e.action).dest;
        out.payouts.push_back(Payout{.dest = dest, .amount = *cost});
      }
      out.accepted.push_back(e);
    }
    if (bought > 0) buyers.emplace(player, bought);
  }

  // Split the spend: dividends to the keys held before this batch, a share to the streak pool,
  // the rest (with every rounding remainder) to the pot.
  const uint64_t dividends = share_of(spend, params.dividend_bps);
  const uint64_t to_streak = share_of(spend, params.streak_bps);
  streak_pool = checked_add(streak_pool, to_streak);
  pot = checked_add(pot, spend - dividends - to_streak);
  if (total_keys > 0) {
    acc += (static_cast<u128>(dividends) << 32) / total_keys;
    div_in = checked_add(div_in, dividends);
  } else {
    pot = checked_add(pot, dividends);
  }

  // The buyers' new keys carry a debt of the accumulator so far: no dividends from their own batch.
  for (const auto& [player, k] : buyers) {
    Account& account = accounts.at(player);
    account.keys = checked_add(account.keys, k);
    account.debt += static_cast<u128>(k) * acc;
    total_keys = checked_add(total_keys, k);
  }

  if (!buyers.empty()) {
    deadline = std::min(c + params.max_time, std::max(deadline, c + params.extension));
    price = fork::apply_step(batch_price, fork.step_ppm(params, h, left));
    last_buy = LastBuy{.height = h, .buyers = std::move(buyers)};
  }
  return out;
}

void Game::process_empty(uint32_t h) {
  check_height_order(h, height);
  height = h;
}

uint64_t Game::on_bmm(const std::optional<BmmBid>& bmm) {
  if (!bmm || bmm->bid < params.min_bid) {
    streak.reset();
    return 0;
  }
  const uint32_t count = streak && streak->producer == bmm->producer ? streak->count + 1 : 1;
  streak = Streak{.producer = bmm->producer, .count = count};

  uint64_t bonus = share_of(streak_pool, params.bonus_pool_bps);
  // Ramp: halve the bonus for each block the streak is short of `bonus_ramp` + 1.
  if (count - 1 <= params.bonus_ramp) {
    const uint32_t shift = params.bonus_ramp - (count - 1);
    bonus = shift >= 64 ? 0 : bonus >> shift;
  }
  const u128 cap = static_cast<u128>(bmm->bid) * params.bid_multiple;
  if (cap < bonus) bonus = static_cast<uint64_t>(cap);
  if (bonus == 0) return 0;

  streak_pool -= bonus;
  deposit(bmm->producer, bonus);
  return bonus;
}

}  // namespace quorvel_core::game
