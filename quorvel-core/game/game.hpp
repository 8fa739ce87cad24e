// The whole state of one game: parameters and domain, the current round with its deadline,
// price and pools, the game clock, every player's account, the dividend accumulator, the last
// batch with buys and the block producer's streak.
//
// Every sidechain block header commits to the hash of the storage encoding (platform/record)
// of `Game`'s fields below, so that encoding and every rule that changes the state are
// consensus: fixed-width little-endian integers, maps with a u64 count in key order, one-byte
// option tags.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "quorvel-core/entry.hpp"
#include "quorvel-core/fork.hpp"
#include "quorvel-core/game/outcome.hpp"
#include "quorvel-core/params.hpp"

namespace quorvel_core::game {

using u128 = unsigned __int128;
using entry::Domain;
using fork::Fork;
using params::Params;

struct Account {
  uint64_t balance = 0;  // spendable sats, pending dividends not counted
  uint64_t keys = 0;     // keys held in the current round
  uint64_t nonce = 0;    // nonce of the last applied entry
  u128 debt = 0;         // the part of keys × acc not owed to the player

  // ⌊(keys × acc − debt) / 2^32⌋, formed modulo 2^128 and taken as 64 bits.
  uint64_t pending(u128 acc) const;

  static constexpr std::string_view kName = "Account";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("balance", self.balance);
    v("keys", self.keys);
    v("nonce", self.nonce);
    v("debt", self.debt);
  }

  bool operator==(const Account&) const = default;
};

// The latest batch with buys in the round: its L1 height and the keys each buyer bought in it.
struct LastBuy {
  uint32_t height = 0;
  std::map<XOnlyKey, uint64_t> buyers;
  static constexpr std::string_view kName = "LastBuy";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("height", self.height);
    v("buyers", self.buyers);
  }
  bool operator==(const LastBuy&) const = default;
};

// The producer of the latest qualifying BMM and how many it made in a row.
struct Streak {
  XOnlyKey producer{};
  uint32_t count = 0;
  static constexpr std::string_view kName = "Streak";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("producer", self.producer);
    v("count", self.count);
  }
  bool operator==(const Streak&) const = default;
};

// The terms the next batch would offer.
struct NextBuy {
  uint64_t price = 0;        // per-key price a buy in the next batch pays
  uint64_t step_ppm = 0;     // the step the next batch with buys applies
  uint64_t price_after = 0;  // the price after that step
  uint32_t round = 0;        // the round of the next batch
  uint32_t left = 0;         // clock units before the deadline at the next batch
  bool operator==(const NextBuy&) const = default;
};

struct Game {
  Params params;
  Domain domain;
  uint32_t round = 0;     // current round, from 1
  uint32_t deadline = 0;  // the round ends at the first batch whose clock exceeds this
  uint64_t price = 0;     // key price for the next batch of the round
  uint64_t pot = 0;
  uint64_t streak_pool = 0;  // the block-bonus pool
  uint32_t height = 0;       // the last L1 height processed
  uint32_t clock = 0;        // batches processed
  std::map<XOnlyKey, Account> accounts;
  uint64_t total_keys = 0;  // keys held by all accounts in the current round
  u128 acc = 0;             // dividends per key in the round, in units of 2^-32 sat
  uint64_t div_in = 0;      // dividend sats added to acc in the round
  uint64_t div_out = 0;     // dividend sats moved into balances in the round
  std::optional<LastBuy> last_buy;
  std::optional<Streak> streak;

  // A fresh game whose first L1 block must be `start_height`. Invalid parameters are a broken
  // invariant (fatal "invalid params: <reason>").
  static Game create(const Params& params, const Domain& domain, uint32_t start_height);

  // Credits `amount` to the player's balance, creating the account. A balance past 64 bits is
  // a broken invariant (callers refuse such deposits first).
  void deposit(const XOnlyKey& player, uint64_t amount);
  // Settles the account, then debits `amount` if the balance covers it. False without an account
  // or with too small a balance (the settling stays).
  bool withdraw(const XOnlyKey& player, uint64_t amount);
  // Spendable sats: balance plus pending dividends; 0 without an account.
  uint64_t balance(const XOnlyKey& player) const;
  // All sats the game holds: balances, pot, streak pool and undistributed dividends.
  u128 total() const;
  // The price, step and round a batch at height + 1 would apply before any of its buys.
  NextBuy next_buy(const Fork& fork) const;

  // Applies the entries of the L1 block at `height` (which must be height + 1: fatal otherwise).
  BatchOutcome process_batch(uint32_t height, const std::vector<Entry>& entries, const Fork& fork);
  // Passes over an L1 block with only a coinbase: advances the height, not the clock.
  void process_empty(uint32_t height);
  // Updates the producer streak and pays the block bonus from the streak pool; returns it.
  uint64_t on_bmm(const std::optional<BmmBid>& bmm);

  // Moves the account's pending dividends into its balance.
  void settle(Account& account);

  static constexpr std::string_view kName = "Game";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("params", self.params);
    v("domain", self.domain);
    v("round", self.round);
    v("deadline", self.deadline);
    v("price", self.price);
    v("pot", self.pot);
    v("streak_pool", self.streak_pool);
    v("height", self.height);
    v("clock", self.clock);
    v("accounts", self.accounts);
    v("total_keys", self.total_keys);
    v("acc", self.acc);
    v("div_in", self.div_in);
    v("div_out", self.div_out);
    v("last_buy", self.last_buy);
    v("streak", self.streak);
  }

  bool operator==(const Game&) const = default;
};

// a + b for sums of sats or keys, which stay within the coin supply; an overflow is a broken
// invariant (a silent wrap would split consensus).
uint64_t checked_add(uint64_t a, uint64_t b);

}  // namespace quorvel_core::game
