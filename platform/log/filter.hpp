// Which events pass: a list of directives `target=level` (or a bare level, for every target).
// For an event, the directive with the longest target that its target begins with decides; among
// directives with the same target the last one wins. Without any directive only ERROR passes; an
// event that no directive covers does not pass.
#pragma once

#include "platform/error/error.hpp"
#include "platform/log/log.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::log {

// The environment variable whose directives follow the program's defaults.
inline constexpr const char* kFilterVariable = "QUORVEL_LOG";

// Directives that cannot be read.
class FilterError : public platform::Error {
 public:
  enum class Kind {
    InvalidDirective,     // names the directive
    EnvironmentNotUtf8,  // the environment variable's value is not UTF-8
  };

  explicit FilterError(Kind kind, std::string_view directive = {});
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

struct Directive {
  std::string target;  // empty: every target
  Level level;

  // "target=level", or the bare level name for the catch-all ("info", "warn", ...).
  std::string text() const;
};

// The level named `name` in any letter case ("trace" ... "error"), or nothing.
std::optional<Level> parse_level(std::string_view name);

class Filter {
 public:
  Filter() = default;
  explicit Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {}

  // Reads comma-separated directives; empty pieces are skipped. Throws FilterError.
  static Filter parse(std::string_view text);

  bool enabled(Level level, std::string_view target) const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

// `defaults`, followed by "," and the value of QUORVEL_LOG when that is set (an empty value adds
// nothing). Throws FilterError when the value is not valid UTF-8.
std::string with_environment(std::string_view defaults);

}  // namespace platform::log
