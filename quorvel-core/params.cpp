#include "quorvel-core/params.hpp"

namespace quorvel_core::params {

namespace {

const char* text_of(InvalidParams::Kind kind) {
  switch (kind) {
    case InvalidParams::Kind::SharesSum:
      return "pot, dividend and streak shares must sum to 10,000 bps";
    case InvalidParams::Kind::ShareTooLarge:
      return "a share exceeds 10,000 bps";
    case InvalidParams::Kind::BonusRamp:
      return "bonus_ramp must be at most 32";
    case InvalidParams::Kind::NotPositive:
      return "start_price and max_keys must be positive";
    case InvalidParams::Kind::TimeOrder:
      return "extension and start_time must not exceed max_time";
  }
  return "";
}

constexpr uint64_t kWhole = 10'000;

}  // namespace

InvalidParams::InvalidParams(Kind kind) : Error(text_of(kind)), kind_(kind) {}

void Params::validate() const {
  // The shares are summed without wrap-around: a sum past 64 bits is simply not 10,000.
  unsigned __int128 shares = static_cast<unsigned __int128>(pot_bps) + dividend_bps + streak_bps;
  if (shares != kWhole) throw InvalidParams(InvalidParams::Kind::SharesSum);
  if (jackpot_bps > kWhole || bonus_pool_bps > kWhole)
    throw InvalidParams(InvalidParams::Kind::ShareTooLarge);
  if (bonus_ramp > 32) throw InvalidParams(InvalidParams::Kind::BonusRamp);
  if (start_price == 0 || max_keys == 0) throw InvalidParams(InvalidParams::Kind::NotPositive);
  if (extension > max_time || start_time > max_time)
    throw InvalidParams(InvalidParams::Kind::TimeOrder);
}

}  // namespace quorvel_core::params
