// Absolute URLs with an authority, "scheme://[userinfo@]host[:port][/path][?query][#fragment]",
// split into their parts; the host is parsed by `parse_host`.
//
// Stricter than the URL Standard, for endpoints given by hand: "//" must follow the scheme, and a
// ":" after the host must be followed by a port number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.hpp"

namespace platform::url {

struct AbsoluteUrl {
  std::string scheme;                  // in lower case
  std::optional<std::string> userinfo;  // as written, without the "@"
  Host host;
  std::optional<std::uint16_t> port;   // as written; none when the URL names none
  std::string path;                    // as written, from its "/"; empty when there is none
  std::optional<std::string> query;     // as written, without the "?"
  std::optional<std::string> fragment;  // as written, without the "#"
};

// Splits `input`. Throws ParseError: `RelativeUrlWithoutBase` without a "scheme://" start,
// `InvalidPort` for a port that is empty, not decimal or above 65535, and the host's failures.
AbsoluteUrl parse_absolute(std::string_view input);

// The normalised text: the lower-case scheme, "://", the userinfo and "@" when present, the
// serialised host, ":" and the port unless it is the scheme's default (http and ws 80, https and
// wss 443, ftp 21), the path ("/" when empty and the scheme is one of those), then "?" and the
// query and "#" and the fragment when present.
std::string serialize(const AbsoluteUrl& url);

}  // namespace platform::url
