// A three-part version number: every store's version record, and the software's own version
// that stores compare theirs with. Text "0.18.6"; storage the three numbers as u64
// little-endian in field order (24 bytes).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/record/record.hpp"

namespace halvern_types {

// A text that is not a semantic version.
class ParseVersionError : public platform::Error {
 public:
  ParseVersionError();
};

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;

  // The numbers of a semantic version text ("1.2.3", "1.2.3-rc.1+build.5"): three decimal
  // numbers without leading zeros, then an optional pre-release and build part, which are
  // dropped. Throws ParseVersionError.
  static Version from_semver(std::string_view text);

  // "0.18.6"; the debug form (platform/record/debug.hpp) is "Version { major: 0, minor: 18,
  // patch: 6 }".
  std::string to_string() const;

  static constexpr std::string_view kName = "Version";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("major", self.major);
    v("minor", self.minor);
    v("patch", self.patch);
  }

  friend bool operator==(const Version&, const Version&) = default;
  friend auto operator<=>(const Version&, const Version&) = default;
};

}  // namespace halvern_types
