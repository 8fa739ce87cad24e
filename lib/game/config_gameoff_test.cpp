// The game off: no configuration is ever set in this program.
#include <gtest/gtest.h>

#include "lib/game/config.hpp"
#include "lib/game/fetch.hpp"

namespace halvern::game {
namespace {

// Relies on nothing in this program calling `set_config`: a stored configuration cannot be
// cleared, so one call would change these answers for every later test in the process.
TEST(GameOff, NeutralAnswers) {
  EXPECT_EQ(config(), nullptr);
  EXPECT_FALSE(initial().has_value());
  EXPECT_EQ(fork(), (quorvel_core::fork::Fork{.activation = std::nullopt,
                                              .base_ppm = 10'000,
                                              .near_ppm = 30'000,
                                              .last_ppm = 100'000}));
}

TEST(GameOff, FetchFailsWithoutTouchingTheNetwork) {
  try {
    fetch(platform::bitcoin::BlockHash());
    ADD_FAILURE() << "no error";
  } catch (const FetchError& e) {
    EXPECT_EQ(e.kind(), FetchError::Kind::NoConfig);
    EXPECT_STREQ(e.what(), "the game is not configured");
    // The rendered chain equals `what()`, so the error carries no nested cause.
    EXPECT_EQ(platform::render_chain(e), "the game is not configured");
  }
}

}  // namespace
}  // namespace halvern::game
