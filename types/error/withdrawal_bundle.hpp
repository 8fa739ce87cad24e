// Failures of building a withdrawal bundle.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error/error.hpp"

namespace halvern_types::error::withdrawal_bundle {

// What went wrong; thrown as the nested cause of `Error`.
class Inner : public platform::Error {
 public:
  enum class Kind {
    BundleTooHeavy,  // names the weight and the maximum
  };
  static Inner bundle_too_heavy(uint64_t weight, uint64_t max_weight);

  Kind kind() const noexcept { return kind_; }
  uint64_t weight() const noexcept { return weight_; }
  uint64_t max_weight() const noexcept { return max_weight_; }
  // "BundleTooHeavy { weight: 400002, max_weight: 400000 }".
  std::string debug() const;

 private:
  Inner(Kind kind, uint64_t weight, uint64_t max_weight);
  Kind kind_;
  uint64_t weight_;
  uint64_t max_weight_;
};

// One text, with the `Inner` it wraps as its nested cause.
class Error : public platform::Error {
 public:
  explicit Error(Inner inner);

  const Inner& inner() const noexcept { return inner_; }
  // "Error(BundleTooHeavy { weight: 400002, max_weight: 400000 })".
  std::string debug() const { return "Error(" + inner_.debug() + ")"; }

  // Throws `Error` wrapping `inner`, with `inner` as its nested cause.
  [[noreturn]] static void raise(Inner inner);

 private:
  Inner inner_;
};

}  // namespace halvern_types::error::withdrawal_bundle
