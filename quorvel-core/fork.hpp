// The price-step rules that replace the fixed step from an activation L1 height on, and the
// rule by which a step raises a price.
#pragma once

#include <cstdint>
#include <optional>

#include "quorvel-core/params.hpp"

namespace quorvel_core::fork {

struct Fork {
  std::optional<uint32_t> activation;  // first L1 height with these rules; absent: never
  uint64_t base_ppm = 10'000;
  uint64_t near_ppm = 30'000;
  uint64_t last_ppm = 100'000;

  // The price step in ppm for a batch at L1 `height` with `left` clock units before the
  // deadline: the fixed `price_step_ppm` before activation, else a ramp from `base_ppm` at
  // `start_time` units left towards `near_ppm`, and `last_ppm` within `extension` units.
  uint64_t step_ppm(const params::Params& params, uint32_t height, uint32_t left) const;

  bool operator==(const Fork&) const = default;
};

// ⌊price × (1,000,000 + step_ppm) / 1,000,000⌋, exactly; the largest u64 when it does not fit.
uint64_t apply_step(uint64_t price, uint64_t step_ppm);

}  // namespace quorvel_core::fork
