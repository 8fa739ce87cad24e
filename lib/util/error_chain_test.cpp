/*
 * Checks the one-line rendering of nested errors through both constructors of `ErrorChain` and
 * both accepted format specs.
 */
#include "lib/util/error_chain.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace halvern::util {
namespace {

// Recurses to the last text, which is thrown plain; while the stack unwinds, each level catches
// the inner error and throws its own text nested over it. `texts` must not be empty, as `texts[0]`
// is read without a check.
std::exception_ptr chain_of(const std::vector<std::string>& texts) {
  // Builds texts[0] caused by texts[1] caused by ...
  std::function<void(std::size_t)> raise = [&](std::size_t i) {
    if (i + 1 == texts.size()) throw platform::Error(texts[i]);
    try {
      raise(i + 1);
    } catch (...) {
      std::throw_with_nested(platform::Error(texts[i]));
    }
  };
  try {
    raise(0);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(ErrorChainTest, ShowsEachCauseAfterAColon) {
  struct Case {
    std::vector<std::string> texts;
    std::string shown;
  };
  const Case cases[] = {
      {{"Failed to connect"}, "Failed to connect"},
      {{"A", "B", "C"}, "A: B: C"},
  };
  for (const auto& c : cases) {
    auto error = chain_of(c.texts);
    EXPECT_EQ(fmt::format("{}", ErrorChain(error)), c.shown);
    EXPECT_EQ(fmt::format("{:#}", ErrorChain(error)), c.shown);
    // Rethrowing gives a live reference for the borrowing constructor, valid within the handler.
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      EXPECT_EQ(fmt::format("x {}", ErrorChain(e)), "x " + c.shown);
    }
  }
}

}  // namespace
}  // namespace halvern::util
