/*
 * Checks the parameters of a game and gives each kind of refusal a fixed text. validate() tests
 * one condition after another and throws at the first that fails, so the order of the checks
 * decides which kind and message a caller sees.
 */
#include "quorvel-core/params.hpp"

#include "platform/error/texts.hpp"

namespace quorvel_core::params {

namespace {

constexpr platform::TextTable<InvalidParams::Kind, 5> kParamsTexts({
    {InvalidParams::Kind::SharesSum, "pot, dividend and streak shares must sum to 10,000 bps"},
    {InvalidParams::Kind::ShareTooLarge, "a share exceeds 10,000 bps"},
    {InvalidParams::Kind::BonusRamp, "bonus_ramp must be at most 32"},
    {InvalidParams::Kind::NotPositive, "start_price and max_keys must be positive"},
    {InvalidParams::Kind::TimeOrder, "extension and start_time must not exceed max_time"},
});

constexpr uint64_t kWhole = 10'000;

}  // namespace

InvalidParams::InvalidParams(Kind kind) : Error(kParamsTexts.format(kind)), kind_(kind) {}

void Params::validate() const {
  // The shares are summed without wrap-around: a sum past 64 bits is simply not 10,000.
  unsigned __int128 shares = static_cast<unsigned __int128>(pot_bps) + dividend_bps + streak_bps;
  if (shares != kWhole) throw InvalidParams(InvalidParams::Kind::SharesSum);
  // The other three shares need no limit of their own: unsigned numbers that sum to 10,000 cannot
  // exceed it.
  if (jackpot_bps > kWhole || bonus_pool_bps > kWhole)
    throw InvalidParams(InvalidParams::Kind::ShareTooLarge);
  if (bonus_ramp > 32) throw InvalidParams(InvalidParams::Kind::BonusRamp);
  if (start_price == 0 || max_keys == 0) throw InvalidParams(InvalidParams::Kind::NotPositive);
  // Both times may equal max_time, as start_time does in the defaults (144 and 144).
  if (extension > max_time || start_time > max_time)
    throw InvalidParams(InvalidParams::Kind::TimeOrder);
}

}  // namespace quorvel_core::params
