/*
 * Pins the price step arithmetic: which step in ppm a fork yields for a height and the clock units
 * left, and how a step raises a price. The step cases cover the fixed step before activation, the
 * default ramp, and ramps that are empty or fall. The apply cases cover rounding and saturation at
 * 64 bits.
 */
#include "quorvel-core/fork.hpp"

#include <gtest/gtest.h>

namespace quorvel_core::fork {
namespace {

using params::Params;

TEST(StepPpm, FixedStepUntilActivation) {
  const Params p;
  const Fork never;
  const Fork from_100{.activation = 100};
  for (uint32_t left : {0u, 6u, 75u, 144u, 200u}) {
    SCOPED_TRACE(left);
    EXPECT_EQ(never.step_ppm(p, 1'000'000, left), 10'000u);
    EXPECT_EQ(from_100.step_ppm(p, 99, left), 10'000u);
  }
  EXPECT_EQ(from_100.step_ppm(p, 100, 0), 100'000u);  // active at the activation height itself
}

TEST(StepPpm, RampWithDefaults) {
  const Params p;
  const Fork f{.activation = 0};
  const std::pair<uint32_t, uint64_t> table[] = {
      {200, 10'000}, {144, 10'000}, {143, 10'144}, {100, 16'376},
      {75, 20'000},  {7, 29'855},   {6, 100'000},  {0, 100'000},
  };
  // From 144 down to 6 the step moves linearly from 10,000 toward 30,000: at 100 the offset is
  // ⌊20,000 × 44 / 138⌋ = 6,376. At 6 it jumps to 100,000.
  for (const auto& [left, step] : table) {
    SCOPED_TRACE(left);
    EXPECT_EQ(f.step_ppm(p, 5, left), step);
  }
}

TEST(StepPpm, DegenerateAndFallingRamps) {
  Params p;
  p.start_time = 6;
  const Fork f{.activation = 0};
  EXPECT_EQ(f.step_ppm(p, 0, 7), 10'000u);  // start_time = extension: base above the last stretch
  EXPECT_EQ(f.step_ppm(p, 0, 6), 100'000u);
  const Fork falling{.activation = 0, .base_ppm = 30'000, .near_ppm = 10'000};
  EXPECT_EQ(falling.step_ppm(Params{}, 0, 75), 20'000u);
  // The size of the drop is rounded down, not the result: ⌊20,000 / 138⌋ = 144, so 29,856 and not
  // 29,855.
  EXPECT_EQ(falling.step_ppm(Params{}, 0, 143), 29'856u);
}

TEST(ApplyStep, RoundsDownAndSaturates) {
  constexpr uint64_t kMax = UINT64_MAX;
  EXPECT_EQ(apply_step(1'000'000, 10'000), 1'010'000u);
  EXPECT_EQ(apply_step(999, 10'000), 1'008u);
  EXPECT_EQ(apply_step(1'010'000, 10'000), 1'020'100u);
  EXPECT_EQ(apply_step(7, 0), 7u);
  EXPECT_EQ(apply_step(kMax, 0), kMax);
  EXPECT_EQ(apply_step(kMax, 1), kMax);
  EXPECT_EQ(apply_step(kMax, kMax), kMax);  // 1,000,000 + step itself exceeds 64 bits
  EXPECT_EQ(apply_step(1, kMax), 18'446'744'073'710u);
  EXPECT_EQ(apply_step(1'000'000, kMax), kMax);
  // Just below the limit: exact, no saturation.
  EXPECT_EQ(apply_step(kMax / 2, 1'000'000), kMax - 1);
}

}  // namespace
}  // namespace quorvel_core::fork
