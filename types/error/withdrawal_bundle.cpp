/*
 * Formats the two layers of a bundle failure: an inner error that names the figures and an outer
 * one with a fixed text. raise links them so that a handler can unwrap the outer error to reach
 * the inner one.
 */
#include "types/error/withdrawal_bundle.hpp"

#include <exception>

#include "platform/error/texts.hpp"

namespace halvern_types::error::withdrawal_bundle {
namespace {

constexpr platform::TextTable<Inner::Kind, 1> kWithdrawalBundleTexts({
    {Inner::Kind::BundleTooHeavy, "bundle too heavy: weight `{}` > max weight `{}`"},
});

constexpr std::string_view kErrorText = "Withdrawal bundle error";

}  // namespace

Inner::Inner(Kind kind, uint64_t weight, uint64_t max_weight)
    : platform::Error(kWithdrawalBundleTexts.format(kind, {std::to_string(weight), std::to_string(max_weight)})),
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

Error::Error(Inner inner) : platform::Error(std::string(kErrorText)), inner_(std::move(inner)) {}

void Error::raise(Inner inner) {
  try {
    // std::throw_with_nested captures the exception being handled, so inner has to be in flight
    // first. The throw copies it, which leaves the parameter free to be moved below.
    throw inner;
  } catch (const Inner&) {
    std::throw_with_nested(Error(std::move(inner)));
  }
}

}  // namespace halvern_types::error::withdrawal_bundle
