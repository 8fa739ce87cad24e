// What advancing a game over one L1 block reports: the entries that applied or not (and why),
// the cash-outs to pay, and the end of a round.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "quorvel-core/entry.hpp"

namespace quorvel_core::game {

using entry::Entry;
using entry::XOnlyKey;

// Why an entry of a batch did not apply, in the order the checks meet them.
enum class Reject : uint8_t {
  Expired = 0,            // `expires` is below the batch's clock value
  WrongRound = 1,         // a buy for another round than the current one
  BadKeys = 2,            // a buy of 0 keys or more than `max_keys`
  PriceAboveMax = 3,      // a buy whose `max_price` is below the batch price
  BadSignature = 4,       // no valid x-only key, or the signature does not verify
  StaleNonce = 5,         // the nonce is not above the account's nonce
  InsufficientFunds = 6,  // no account, nothing to cash out, a cost past 64 bits, or too little
};

// One applied cash-out: `amount` sats to the sidechain address `dest`.
struct Payout {
  entry::Dest dest{};
  uint64_t amount = 0;
  bool operator==(const Payout&) const = default;
};

struct RoundEnd {
  uint32_t round = 0;                                  // the round that ended
  std::vector<std::pair<XOnlyKey, uint64_t>> winners;  // jackpot shares, ascending key order
  std::optional<uint32_t> last_buy_height;             // L1 height of the round's last buys
  uint64_t pot = 0;     // carried into the new round (0 when nobody bought)
  uint64_t rolled = 0;  // moved from the pot to the streak pool (only when nobody bought)
  bool operator==(const RoundEnd&) const = default;
};

struct BatchOutcome {
  std::vector<Entry> accepted;                     // in application order
  std::vector<std::pair<Entry, Reject>> rejected;  // first-pass, then second-pass rejections
  std::vector<Payout> payouts;                     // one per applied cash-out, in order
  std::optional<RoundEnd> round_end;               // present when the batch ended a round
  uint64_t price = 0;                              // what every buy of the batch paid per key
  uint32_t height = 0;                             // the batch's L1 height
  uint32_t clock = 0;                              // the batch's game-clock value
  uint32_t left = 0;  // clock units before the deadline at the batch's start
};

// The block-bonus input of one L1 block: the producer named by the sidechain block that the L1
// block BMM-committed, and the fee of that BMM request.
struct BmmBid {
  XOnlyKey producer{};
  uint64_t bid = 0;
};

}  // namespace quorvel_core::game
