// Checks that keep web pages from reaching the server behind the operator's back: a listener on
// a loopback address answers only requests addressed to a loopback name (DNS rebinding), and a
// WebSocket is opened only for allowed origins.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::jsonrpc {

// Whether `ip` (an address text such as "127.0.0.1" or "::1") is a loopback address.
bool is_loopback_address(std::string_view ip);

// Whether a Host (or :authority) value names this machine by loopback: "localhost", an IPv4
// address in 127.0.0.0/8 or "[::1]", each with or without a port. Letter case of "localhost" is
// ignored.
bool is_loopback_host(std::string_view host);

// Whether a WebSocket upgrade may proceed: no "origin" header, or one listed in `allowed`.
bool origin_allowed(const std::string* origin, const std::vector<std::string>& allowed);

}  // namespace platform::jsonrpc
