// The fixed numbers of one game: prices, the round clock, the split of spending and the
// block-bonus terms. Stored inside every game state, so the state alone decides how it goes on.
#pragma once

#include <cstdint>

#include <string_view>

#include "platform/error/error.hpp"

namespace quorvel_core::params {

// Why parameters are refused; the first failing check wins.
class InvalidParams : public platform::Error {
 public:
  enum class Kind {
    SharesSum,      // the pot, dividend and streak shares do not make the whole
    ShareTooLarge,  // a share above the whole
    BonusRamp,      // a bonus ramp that is too long
    NotPositive,    // a start price or key cap of zero
    TimeOrder,      // an extension or start time past the longest time
  };
  explicit InvalidParams(Kind kind);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// Clock units are batches of the game clock; bps are parts of 10,000; ppm parts of a million.
// The member initialisers are the values the game runs with.
struct Params {
  uint32_t depth = 2;                // carried along; no game rule reads it
  uint64_t start_price = 1'000'000;  // key price in sats at the start of every round
  uint64_t price_step_ppm = 10'000;  // price step after a batch with buys (fork inactive)
  uint32_t start_time = 144;         // length of a fresh round
  uint32_t max_time = 144;           // a buy never puts the deadline further ahead than this
  uint32_t extension = 6;            // a buy puts the deadline at least this far ahead
  uint16_t max_keys = 1'000;         // most keys one buy entry may buy
  uint64_t pot_bps = 5'000;          // validated only: the pot takes the remainder of a split
  uint64_t dividend_bps = 2'500;     // share of spending paid to key holders
  uint64_t streak_bps = 2'500;       // share of spending put into the block-bonus pool
  uint64_t jackpot_bps = 7'500;      // share of the pot paid to the round's last buyers
  uint64_t min_bid = 10'000;         // least BMM bid that earns a bonus and keeps a streak
  uint64_t bid_multiple = 2;         // a bonus never exceeds the bid times this
  uint64_t bonus_pool_bps = 500;     // share of the streak pool offered as one bonus
  uint32_t bonus_ramp = 0;           // halvings of the bonus at the start of a streak

  // Throws InvalidParams for the first check that fails.
  void validate() const;

  // The storage encoding (platform/record) is these fields in order, little-endian, 94 bytes;
  // reading it does not validate.
  static constexpr std::string_view kName = "Params";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("depth", self.depth);
    v("start_price", self.start_price);
    v("price_step_ppm", self.price_step_ppm);
    v("start_time", self.start_time);
    v("max_time", self.max_time);
    v("extension", self.extension);
    v("max_keys", self.max_keys);
    v("pot_bps", self.pot_bps);
    v("dividend_bps", self.dividend_bps);
    v("streak_bps", self.streak_bps);
    v("jackpot_bps", self.jackpot_bps);
    v("min_bid", self.min_bid);
    v("bid_multiple", self.bid_multiple);
    v("bonus_pool_bps", self.bonus_pool_bps);
    v("bonus_ramp", self.bonus_ramp);
  }

  bool operator==(const Params&) const = default;
};

}  // namespace quorvel_core::params
