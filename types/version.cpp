/*
 * Parses semantic version text from left to right and prints the three numbers back. The take_
 * helpers each cut what they consume off the front of the view, so from_semver must call them in
 * text order; whatever is left afterwards is the pre-release and build part, which is checked and
 * then dropped.
 */
#include "types/version.hpp"

namespace halvern_types {
namespace {

constexpr std::string_view kParseVersionText = "invalid semantic version";

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-].
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!is_identifier_char(c)) return false;
    if (dot == std::string_view::npos) return true;
    // After a trailing dot start equals the text's size, so the next part is empty and "a." is
    // refused.
    start = dot + 1;
  }
}

uint64_t take_number(std::string_view& text) {
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0 || (n > 1 && text[0] == '0')) throw ParseVersionError();
  uint64_t value = 0;
  for (char c : text.substr(0, n)) {
    auto d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. With 1844674407370955161 read so far, a
    // final 5 gives UINT64_MAX and passes, while a 6 throws.
    if (value > (UINT64_MAX - d) / 10) throw ParseVersionError();
    value = value * 10 + d;
  }
  text.remove_prefix(n);
  return value;
}

void take_dot(std::string_view& text) {
  if (text.empty() || text[0] != '.') throw ParseVersionError();
  text.remove_prefix(1);
}

}  // namespace

ParseVersionError::ParseVersionError() : Error(std::string(kParseVersionText)) {}

Version Version::from_semver(std::string_view text) {
  Version v;
  v.major = take_number(text);
  take_dot(text);
  v.minor = take_number(text);
  take_dot(text);
  v.patch = take_number(text);
  if (text.empty()) return v;
  size_t plus = text.find('+');
  if (text[0] == '-') {
    // For "-rc.1+build.5" plus is 5, so the 4 characters "rc.1" are checked.
    if (!valid_identifiers(text.substr(1, plus == std::string_view::npos ? plus : plus - 1)))
      throw ParseVersionError();
  } else if (plus != 0) {
    throw ParseVersionError();
  }
  // A second '+' fails here, as it is no identifier character.
  if (plus != std::string_view::npos && !valid_identifiers(text.substr(plus + 1)))
    throw ParseVersionError();
  return v;
}

std::string Version::to_string() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

}  // namespace halvern_types
