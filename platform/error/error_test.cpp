/*
 * Pins the exact output of the chain and report renderers, and the rule that Fatal slips past
 * handlers for std::exception. The chains are built from the innermost error outwards, by throwing
 * each outer error while the inner one is being handled. Several tests render the same chain both
 * as a stored pointer and as a caught reference, since those are separate overloads that must
 * agree.
 */
#include "platform/error/error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace platform {
namespace {

class OuterError : public Error {
 public:
  using Error::Error;
  // The Transparent tag is protected in Error, so only a subclass can build such an error; this
  // factory opens it to the tests.
  static OuterError transparent_from(std::string inner) {
    return OuterError(Transparent{}, std::move(inner));
  }

 private:
  OuterError(Transparent t, std::string inner) : Error(t, std::move(inner)) {}
};

// Each throw_with_nested has to run inside a catch block, because it takes the exception being
// handled as the cause. The result reads, from the outside in, "failed to connect", "failed to
// write block", "disk full".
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
      // The wrapper copies the handled error's text, so the chain holds "failed to write block"
      // twice while the rendering must show it once.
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

// Calls are written outermost first, but the argument is evaluated before the call, so the inner
// error exists before the outer one is nested over it.
std::exception_ptr nested(std::string outer, std::exception_ptr cause) {
  try {
    if (cause) {
      try {
        std::rethrow_exception(cause);
      } catch (...) {
        std::throw_with_nested(Error(std::move(outer)));
      }
    }
    // Reached only for a null cause; the error is then thrown plain, with nothing nested in it.
    throw Error(std::move(outer));
  } catch (...) {
    return std::current_exception();
  }
}

TEST(ErrorReport, ShowsCausesAloneOrNumbered) {
  EXPECT_EQ(render_report(nested("Request timeout", nullptr)), "Error: Request timeout");
  EXPECT_EQ(render_report(nested("could not connect to localhost:6088", nested("Connection refused", nullptr))),
            "Error: could not connect to localhost:6088\n\nCaused by:\n    Connection refused");
  EXPECT_EQ(render_report(chain_of_three()),
            "Error: failed to connect\n\nCaused by:\n    0: failed to write block\n    1: disk full");
  // Further lines of a cause keep under its first.
  EXPECT_EQ(render_report(nested("a", nested("b\nc", nullptr))), "Error: a\n\nCaused by:\n    b\n    c");
  EXPECT_EQ(render_report(nested("a", nested("b\nc", nested("d", nullptr)))),
            "Error: a\n\nCaused by:\n    0: b\n       c\n    1: d");
  try {
    std::rethrow_exception(chain_of_three());
  } catch (const Error& e) {
    EXPECT_EQ(render_report(e), render_report(chain_of_three()));
  }
}

TEST(Fatal, IsNotAStandardException) {
  bool caught_as_std = false;
  try {
    try {
      // The inner handler must not match, so that the exception reaches the outer one and the flag
      // stays false.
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
