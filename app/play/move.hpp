// A game move of the node's own account (a buy of keys or a cash-out), as signed and posted or
// kept, and the rules a move is checked by before it is signed. The checks give the refusal
// text the caller reports, or none when the move passes; they read nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/play/game_view.hpp"
#include "platform/bitcoin/hashes.hpp"
#include "types/address.hpp"

namespace quorvel_node::play {

using halvern_types::address::Address;
using MainTxid = platform::bitcoin::Txid;

inline constexpr uint16_t kMaxBuyKeys = 1'000;
// Game clock steps after the previewed clock during which an entry stays valid.
inline constexpr uint32_t kBuyExpiry = 3;
inline constexpr uint32_t kCashoutExpiry = 144;
// The L1 fee of a posted entry when the caller names none.
inline constexpr uint64_t kDefaultEntryFeeSats = 1'000;

// What a move signed. Exactly one of `txid` (posted) and `entry` (kept) is present; `keys` and
// `max_price_sats` for a buy, `amount_sats` and `dest` for a cash-out.
struct Move {
  std::optional<MainTxid> txid{};
  std::optional<std::string> entry{};  // the payload as lower-case hex
  uint32_t round = 0;
  uint64_t nonce = 0;
  uint32_t expires = 0;  // the last game clock value at which the entry applies
  std::optional<uint16_t> keys{};
  std::optional<uint64_t> max_price_sats{};
  std::optional<uint64_t> amount_sats{};  // as requested; 0 asks for the whole balance
  std::optional<Address> dest{};

  bool operator==(const Move&) const = default;
};

// The posting choice of a move: present means post on L1, paying `fee_sats` (default 1,000);
// absent means keep the entry for the caller to post.
struct Post {
  std::optional<uint64_t> fee_sats{};
};

// What posting or keeping an entry gave: the L1 txid, or the payload as lower-case hex.
struct Posted {
  std::optional<MainTxid> txid{};
  std::optional<std::string> entry{};
};

// The compact JSON object of members in field order, absent ones left out (never null); "txid"
// in the L1's byte-reversed hex, "dest" as Base58.
std::string to_json(const Move& move);

// The expiry of an entry made when the game clock reads `clock`, `steps` later (saturating).
uint32_t expiry(uint32_t clock, uint32_t steps);

// The nonce after `last` (the node's last drawn one), also above the account's applied nonce.
uint64_t next_nonce(uint64_t last, const std::optional<AccountView>& account);

// --- Refusals of a buy, in the order they are checked ---
// Outside 1 to 1,000 keys.
std::optional<std::string> refuse_buy_keys(uint16_t keys);
// The game opens after the L1 block past `main_height` (compared in 64 bits).
std::optional<std::string> refuse_not_open(uint32_t main_height, uint32_t start_height);
// The price is above the limit (a limit equal to the price passes).
std::optional<std::string> refuse_price(uint64_t price, uint64_t limit);
// `balance` below keys × price (saturating at 2^64 - 1).
std::optional<std::string> refuse_buy_balance(uint64_t balance, uint16_t keys, uint64_t price);

// A cash-out: a balance of 0, or below the amount.
std::optional<std::string> refuse_cashout_balance(uint64_t balance, uint64_t amount);

}  // namespace quorvel_node::play
