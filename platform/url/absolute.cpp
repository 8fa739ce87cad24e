#include "platform/url/absolute.hpp"

#include <charconv>

namespace platform::url {
namespace {

using Kind = ParseError::Kind;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A scheme: a letter, then letters, digits, "+", "-" and "."; lower-cased.
std::optional<std::string> read_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  std::string out;
  for (char c : text) {
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

std::uint16_t read_port(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) {
    throw ParseError(Kind::InvalidPort);
  }
  return static_cast<std::uint16_t>(value);
}

// The default port of a special scheme; none for file and for the other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace

std::string serialize(const AbsoluteUrl& url) {
  const std::optional<std::uint16_t> default_for_scheme = default_port(url.scheme);
  std::string out = url.scheme + "://";
  if (url.userinfo) out += *url.userinfo + "@";
  out += serialize_host(url.host);
  if (url.port && url.port != default_for_scheme) out += ":" + std::to_string(*url.port);
  out += url.path.empty() && default_for_scheme ? std::string("/") : url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

AbsoluteUrl parse_absolute(std::string_view input) {
  const std::size_t separator = input.find("://");
  std::optional<std::string> scheme;
  if (separator != std::string_view::npos) scheme = read_scheme(input.substr(0, separator));
  if (!scheme) throw ParseError(Kind::RelativeUrlWithoutBase);
  AbsoluteUrl url;
  url.scheme = std::move(*scheme);

  std::string_view rest = input.substr(separator + 3);
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) url.path = std::string(rest.substr(slash));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }

  // The port follows the last ":" outside the brackets of an IPv6 address.
  std::string_view host = authority;
  const std::size_t close = authority.starts_with('[') ? authority.find(']') : 0;
  if (close == std::string_view::npos) throw ParseError(Kind::InvalidIpv6Address);
  if (const std::size_t colon = authority.find(':', close); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    url.port = read_port(authority.substr(colon + 1));
  } else if (close > 0 && close + 1 != authority.size()) {
    throw ParseError(Kind::InvalidIpv6Address);  // text after "]" that is no port
  }
  url.host = parse_host(host);
  return url;
}

}  // namespace platform::url
