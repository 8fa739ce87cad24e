/*
 * Decides by text alone whether a Host value names this machine: brackets and port are split off
 * first, then inet_pton judges the address, so no name is resolved.
 */
#include "platform/jsonrpc/host_check.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstring>

namespace platform::jsonrpc {
namespace {

// Only the shape counts, since callers drop the port afterwards: one to five digits, so the empty
// port of "localhost:" fails.
bool is_port(std::string_view s) {
  return !s.empty() && s.size() <= 5 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_loopback_ipv4(std::string_view text) {
  in_addr addr{};
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string s(text);
  // inet_pton accepts only the dotted-decimal form with four parts.
  return inet_pton(AF_INET, s.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

bool is_loopback_ipv6(std::string_view text) {
  in6_addr addr{};
  std::string s(text);
  return inet_pton(AF_INET6, s.c_str(), &addr) == 1 && std::memcmp(&addr, &in6addr_loopback, sizeof addr) == 0;
}

}  // namespace

bool is_loopback_address(std::string_view ip) { return is_loopback_ipv4(ip) || is_loopback_ipv6(ip); }

bool is_loopback_host(std::string_view host) {
  std::string_view name = host;
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && is_port(rest.substr(1)))) return false;
    // For "[::1]:6089" close is 4, so three characters from index 1 give "::1".
    return is_loopback_ipv6(host.substr(1, close - 1));
  }
  // A bare "::1" splits at its first colon, leaving ":1", which is no port.
  if (std::size_t colon = name.find(':'); colon != std::string_view::npos) {
    if (!is_port(name.substr(colon + 1))) return false;
    name = name.substr(0, colon);
  }
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "localhost" || is_loopback_ipv4(name);
}

bool origin_allowed(const std::string* origin, const std::vector<std::string>& allowed) {
  return origin == nullptr || std::find(allowed.begin(), allowed.end(), *origin) != allowed.end();
}

}  // namespace platform::jsonrpc
