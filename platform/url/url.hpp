// Hosts of network addresses, parsed the way the WHATWG URL Standard parses the host of a URL
// with a special scheme (http, https, ...): "[...]" is an IPv6 address; anything else is
// percent-decoded, mapped to ASCII by IDNA, and is an IPv4 address when it ends in a number
// ("1.2.3.4", "0x7f.1", "2130706433"), else a domain.
//
// Labels with non-ASCII characters go through libidn2 (UTS #46 non-transitional mapping plus
// IDNA2008 label rules), which is stricter than the URL Standard for a few rare labels (emoji,
// a leading or trailing hyphen, "--" in the third and fourth places, more than 63 bytes).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/error/error.hpp"

namespace platform::url {

// The failures of parsing a host, and of the URL or "host:port" text around it.
class ParseError : public platform::Error {
 public:
  enum class Kind {
    EmptyHost,
    IdnaError,               // refused by IDNA processing
    InvalidPort,             // never raised by parse_host itself
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    DomainTooLong,           // longer than max_domain_length
    RelativeUrlWithoutBase,  // no "scheme://"; never raised by parse_host itself
  };

  explicit ParseError(Kind kind);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// The variant's name ("EmptyHost", "IdnaError", ...), for debug texts.
std::string_view debug_name(ParseError::Kind kind);

// The longest domain parse_host accepts, in bytes of its ASCII form. Stored domains are
// database keys, so a longer name is refused when it is parsed rather than when it is written.
inline constexpr std::size_t max_domain_length = 253;

using Ipv4 = std::array<uint8_t, 4>;    // in network order: 1.2.3.4 is {1, 2, 3, 4}
using Ipv6 = std::array<uint8_t, 16>;   // in network order
// A parsed host: a domain in lower-case ASCII form, an IPv4 address or an IPv6 address. The
// variant's index orders the kinds: 0 domain, 1 IPv4, 2 IPv6.
using Host = std::variant<std::string, Ipv4, Ipv6>;

// Parses `input` as a special-scheme URL host. Throws ParseError (any kind but InvalidPort).
Host parse_host(std::string_view input);

// The host's text: the domain itself, dotted decimal for IPv4, and for IPv6 the compressed
// form in square brackets ("[2001:db8::1]"; the longest run of two or more zero pieces
// becomes "::", the first of equal runs).
std::string serialize_host(const Host& host);

}  // namespace platform::url
