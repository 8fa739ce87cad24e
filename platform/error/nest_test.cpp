#include "platform/error/nest.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace platform {
namespace {

class NestLower : public Error {
 public:
  using Error::Error;
};

class NestUpper : public Error {
 public:
  using Error::Error;
  // Transparent over `inner`: shows its text, then its cause.
  static NestUpper over(const Error& inner) { return NestUpper(Transparent{}, inner.text()); }

 private:
  NestUpper(Transparent t, std::string inner) : Error(t, std::move(inner)) {}
};

template <class F>
std::string chain_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return render_chain(e);
  }
  return "no error";
}

TEST(NestTest, ThrowNestedOverAnObjectOrAStoredException) {
  EXPECT_EQ(chain_of([] { throw_nested_over(NestUpper("upper"), NestLower("lower")); }), "upper: lower");
  EXPECT_EQ(chain_of([] { throw_nested_over(NestUpper("upper"), std::make_exception_ptr(NestLower("lower"))); }),
            "upper: lower");
  EXPECT_EQ(chain_of([] { throw_nested_over(NestUpper("upper"), std::exception_ptr()); }), "upper");
  try {
    throw_nested_over(NestUpper("upper"), std::exception_ptr());
  } catch (const std::nested_exception&) {
    ADD_FAILURE() << "nested over nothing";
  } catch (const NestUpper&) {
  }
}

TEST(NestTest, ConvertedTurnsOnlyTheListedErrors) {
  const auto lower = [] { throw NestLower("disk"); };
  const auto make = [] { return NestUpper("upper"); };
  EXPECT_EQ(chain_of([&] { converted<NestLower>(lower, make); }), "upper: disk");
  // The maker may read the caught error; the first listed type that matches converts.
  EXPECT_EQ(chain_of([&] {
              converted<NestUpper, NestLower>(lower, [](const Error& e) { return NestUpper::over(e); });
            }),
            "disk");
  // A transparent conversion shows the lower error's text once, then its cause.
  EXPECT_EQ(chain_of([] {
              converted<NestLower>([] { throw_nested_over(NestLower("disk"), std::runtime_error("root")); },
                                   [](const NestLower& e) { return NestUpper::over(e); });
            }),
            "disk: root");
  try {
    converted<NestLower>(lower, [](const NestLower& e) { return NestUpper::over(e); });
  } catch (const NestUpper& e) {
    EXPECT_TRUE(e.transparent());
  }
  // Anything else passes unchanged: a bug is not reported as the lower layer's failure, and a
  // broken invariant stays one.
  EXPECT_THROW(converted<NestLower>([] { throw std::logic_error("bug"); }, make), std::logic_error);
  EXPECT_THROW(converted<NestLower>([] { fatal("broken"); }, make), Fatal);
  // Values and references come back as `f` returns them.
  int value = 3;
  EXPECT_EQ(converted<NestLower>([] { return 7; }, make), 7);
  int& same = converted<NestLower>([&]() -> int& { return value; }, make);
  EXPECT_EQ(&same, &value);
}

}  // namespace
}  // namespace platform
