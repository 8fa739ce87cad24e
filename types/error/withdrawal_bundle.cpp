#include "types/error/withdrawal_bundle.hpp"

#include <exception>

namespace halvern_types::error::withdrawal_bundle {

Inner::Inner(Kind kind, uint64_t weight, uint64_t max_weight)
    : platform::Error("bundle too heavy: weight `" + std::to_string(weight) + "` > max weight `" +
                      std::to_string(max_weight) + "`"),
      kind_(kind),
      weight_(weight),
      max_weight_(max_weight) {}

Inner Inner::bundle_too_heavy(uint64_t weight, uint64_t max_weight) {
  return Inner(Kind::BundleTooHeavy, weight, max_weight);
}

std::string Inner::debug() const {
  return "BundleTooHeavy { weight: " + std::to_string(weight_) +
         ", max_weight: " + std::to_string(max_weight_) + " }";
}

void Error::raise(Inner inner) {
  try {
    throw inner;
  } catch (const Inner&) {
    std::throw_with_nested(Error(std::move(inner)));
  }
}

}  // namespace halvern_types::error::withdrawal_bundle
