#include "platform/error/error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace platform {
namespace {

class OuterError : public Error {
 public:
  using Error::Error;
  static OuterError transparent_from(std::string inner) {
    return OuterError(Transparent{}, std::move(inner));
  }

 private:
  OuterError(Transparent t, std::string inner) : Error(t, std::move(inner)) {}
};

std::exception_ptr chain_of_three() {
  try {
    try {
      try {
        throw std::runtime_error("disk full");
      } catch (...) {
        std::throw_with_nested(Error("failed to write block"));
      }
    } catch (...) {
      std::throw_with_nested(OuterError("failed to connect"));
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(ErrorChain, JoinsEveryCauseWithColons) {
  auto chain = chain_of_three();
  EXPECT_EQ(render_chain(chain), "failed to connect: failed to write block: disk full");
  try {
    std::rethrow_exception(chain);
  } catch (const OuterError& e) {
    EXPECT_EQ(render_chain(e), "failed to connect: failed to write block: disk full");
  }
}

TEST(ErrorChain, TransparentErrorShowsInnerTextOnce) {
  std::exception_ptr chain;
  try {
    try {
      try {
        throw std::runtime_error("disk full");
      } catch (...) {
        std::throw_with_nested(Error("failed to write block"));
      }
    } catch (...) {
      std::throw_with_nested(OuterError::transparent_from(current_exception_text()));
    }
  } catch (const OuterError& e) {
    EXPECT_TRUE(e.transparent());
    EXPECT_STREQ(e.what(), "failed to write block");
    EXPECT_EQ(render_chain(e), "failed to write block: disk full");
    chain = std::current_exception();
  }
  EXPECT_EQ(render_chain(chain), "failed to write block: disk full");
}

TEST(Fatal, IsNotAStandardException) {
  bool caught_as_std = false;
  try {
    try {
      fatal("tip should exist");
    } catch (const std::exception&) {
      caught_as_std = true;
    }
  } catch (const Fatal& f) {
    EXPECT_EQ(f.message(), "tip should exist");
  }
  EXPECT_FALSE(caught_as_std);
}

}  // namespace
}  // namespace platform
