// Shows an error followed by each of its underlying causes on one line, joined by ": ".
#pragma once

#include "platform/error/error.hpp"

#include <fmt/format.h>

#include <exception>
#include <string>

namespace halvern::util {

// A borrowed view of an error for display; the error must outlive it.
class ErrorChain {
 public:
  explicit ErrorChain(const std::exception& error) : error_(&error) {}
  explicit ErrorChain(std::exception_ptr error) : stored_(std::move(error)) {}

  // The error's text, then ": " and the text of each cause in turn (transparent errors show
  // their inner error once).
  std::string to_string() const;

 private:
  const std::exception* error_ = nullptr;
  std::exception_ptr stored_;
};

}  // namespace halvern::util

// "{}" and "{:#}" both show the whole chain.
template <>
struct fmt::formatter<halvern::util::ErrorChain> {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') ++it;
    if (it != ctx.end() && *it != '}') throw fmt::format_error("invalid format for an error chain");
    return it;
  }
  template <class FormatContext>
  auto format(const halvern::util::ErrorChain& chain, FormatContext& ctx) const {
    const std::string text = chain.to_string();
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
