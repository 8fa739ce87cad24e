/*
 * Reads log directives from text and decides which events pass. `with_environment` joins the
 * program's defaults and the environment variable into one string, `Filter::parse` turns such a
 * string into directives in their written order, and `Filter::enabled` searches them for an event.
 * The order matters, since a later directive replaces an earlier one for the same target.
 */
#include "platform/log/filter.hpp"

#include "platform/codec/codec.hpp"
#include "platform/error/texts.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace platform::log {
namespace {

constexpr platform::TextTable<FilterError::Kind, 2> kFilterTexts({
    {FilterError::Kind::InvalidDirective,
     "invalid log directive `{}`: expected a level (error, warn, info, debug, trace) or "
     "target=level"},
    {FilterError::Kind::EnvironmentNotUtf8, "environment variable {} is not valid unicode"},
});

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

// The UTF-8 failure names the environment variable and ignores `directive`.
FilterError::FilterError(Kind kind, std::string_view directive)
    : Error(kFilterTexts.format(kind, {kind == Kind::InvalidDirective ? directive : kFilterVariable})),
      kind_(kind) {}

std::optional<Level> parse_level(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

std::string Directive::text() const {
  std::string level_text(level_name(level));
  std::transform(level_text.begin(), level_text.end(), level_text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return target.empty() ? level_text : target + "=" + level_text;
}

Filter Filter::parse(std::string_view text) {
  std::vector<Directive> directives;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view piece = trim(text.substr(0, comma));
    // Without a further comma the rest becomes empty, which ends the loop.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string_view target = eq == std::string_view::npos ? std::string_view() : trim(piece.substr(0, eq));
    const std::string_view level_text = eq == std::string_view::npos ? piece : trim(piece.substr(eq + 1));
    const auto level = parse_level(level_text);
    // A bare level is stored with an empty target, so "=info" is refused rather than read as a
    // catch-all.
    if (!level || (eq != std::string_view::npos && target.empty())) {
      throw FilterError(FilterError::Kind::InvalidDirective, piece);
    }
    directives.push_back({std::string(target), *level});
  }
  return Filter(std::move(directives));
}

bool Filter::enabled(Level level, std::string_view target) const {
  if (directives_.empty()) return level == Level::Error;
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (!target.starts_with(d.target)) continue;
    // Two matching targets of equal length are the same text, as both begin the event's target, so
    // `>=` lets the later one win. For "halvern::net::peer", "halvern::net" (12 characters) beats
    // "halvern" (7), and an empty target matches everything with length 0.
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  return best && level <= best->level;
}

// Coming last, the variable can override a default: "info,halvern=debug" with "warn" gives
// "info,halvern=debug,warn", where the catch-all is now warn and halvern stays at debug.
std::string with_environment(std::string_view defaults) {
  std::string text(defaults);
  const char* value = std::getenv(kFilterVariable);
  if (!value) return text;
  const std::string_view extra(value);
  const platform::codec::ByteView bytes(reinterpret_cast<const uint8_t*>(extra.data()), extra.size());
  if (platform::codec::validate_utf8(bytes))
    throw FilterError(FilterError::Kind::EnvironmentNotUtf8);
  if (!extra.empty()) {
    text += ',';
    text += extra;
  }
  return text;
}

}  // namespace platform::log
