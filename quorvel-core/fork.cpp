/*
 * Picks the price step from height and time left, and applies a step to a price in integer
 * arithmetic.
 */
#include "quorvel-core/fork.hpp"

#include <limits>

namespace quorvel_core::fork {

using u128 = unsigned __int128;

uint64_t Fork::step_ppm(const params::Params& params, uint32_t height, uint32_t left) const {
  if (!activation || height < *activation) return params.price_step_ppm;
  if (left <= params.extension) return last_ppm;
  if (params.start_time <= params.extension) return base_ppm;
  // With start_time 100, extension 10 and the default rates, 55 units left give k = 45 of span 90,
  // so 10,000 + 20,000 * 45 / 90 = 20,000 ppm.
  const uint64_t k = left > params.start_time ? 0 : params.start_time - left;
  const uint64_t span = params.start_time - params.extension;
  if (near_ppm >= base_ppm)
    return base_ppm + static_cast<uint64_t>(static_cast<u128>(near_ppm - base_ppm) * k / span);
  return base_ppm - static_cast<uint64_t>(static_cast<u128>(base_ppm - near_ppm) * k / span);
}

uint64_t apply_step(uint64_t price, uint64_t step_ppm) {
  constexpr uint64_t kMillion = 1'000'000;
  const u128 factor = static_cast<u128>(kMillion) + step_ppm;
  // price × factor can reach 2^129: split price into its quotient and remainder by a million.
  const u128 whole = static_cast<u128>(price / kMillion) * factor;
  // Only this part rounds: 1,500,001 at 10,000 ppm gives 1,010,000 + 505,001 = 1,515,001.
  const u128 part = static_cast<u128>(price % kMillion) * factor / kMillion;
  const u128 result = whole + part;
  if (result > std::numeric_limits<uint64_t>::max()) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(result);
}

}  // namespace quorvel_core::fork
