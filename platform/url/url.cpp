#include "platform/url/url.hpp"

#include <idn2.h>

#include <optional>
#include <vector>

#include "platform/codec/hex_digit.hpp"
#include "platform/error/texts.hpp"

namespace platform::url {

namespace {

using Kind = ParseError::Kind;
using platform::codec::hex_digit_value;

constexpr platform::TextTable<Kind, 8> kUrlTexts({
    {Kind::EmptyHost, "empty host"},
    {Kind::IdnaError, "invalid international domain name"},
    {Kind::InvalidPort, "invalid port number"},
    {Kind::InvalidIpv4Address, "invalid IPv4 address"},
    {Kind::InvalidIpv6Address, "invalid IPv6 address"},
    {Kind::InvalidDomainCharacter, "invalid domain character"},
    {Kind::DomainTooLong, "domain too long"},
    {Kind::RelativeUrlWithoutBase, "relative URL without a base"},
});

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Code points that may not appear in a domain: C0 controls, space, DEL and the URL delimiters.
bool is_forbidden_domain_byte(char c) {
  unsigned char b = static_cast<unsigned char>(c);
  if (b <= 0x20 || b == 0x7F) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool has_forbidden_domain_byte(std::string_view text) {
  for (char c : text) {
    if (is_forbidden_domain_byte(c)) return true;
  }
  return false;
}

// "%XX" with two hex digits becomes that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size()) {
      int hi = hex_digit_value(input[i + 1]);
      int lo = hex_digit_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(input[i]);
  }
  return out;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// libidn2's lookup with UTS #46 non-transitional processing; nullopt when it refuses `label`.
std::optional<std::string> idna_lookup(const std::string& label) {
  uint8_t* out = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()), &out,
                          IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK) {
    idn2_free(out);
    return std::nullopt;
  }
  std::string result(reinterpret_cast<const char*>(out));
  idn2_free(out);
  return result;
}

// Domain to ASCII. ASCII labels are only lower-cased (IDNA maps nothing else in ASCII), except
// that an "xn--" label must decode to a valid international label. Other labels go to libidn2.
// A forbidden ASCII character survives IDNA mapping unchanged, so a label holding one is
// reported as such without asking libidn2 (which would refuse it as an IDNA failure).
std::string domain_to_ascii(const std::string& domain) {
  std::string result;
  result.reserve(domain.size());
  bool forbidden = false;
  bool first = true;
  for (std::string_view label : split_dots(domain)) {
    if (!first) result.push_back('.');
    first = false;
    if (is_ascii(label)) {
      std::string lower(label);
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (lower.starts_with("xn--") && !idna_lookup(lower)) throw ParseError(Kind::IdnaError);
      result += lower;
    } else if (has_forbidden_domain_byte(label)) {
      forbidden = true;
    } else {
      // A label of invalid UTF-8 decodes to U+FFFD, which IDNA refuses; libidn2 refuses it too.
      std::optional<std::string> mapped = idna_lookup(std::string(label));
      if (!mapped) throw ParseError(Kind::IdnaError);
      result += *mapped;
    }
  }
  if (forbidden || has_forbidden_domain_byte(result)) {
    throw ParseError(Kind::InvalidDomainCharacter);
  }
  if (result.empty()) throw ParseError(Kind::EmptyHost);
  return result;
}

// Numbers above 2^32 are all equally out of range; they are kept at 2^32 to avoid overflow.
constexpr uint64_t kNumberCap = uint64_t{1} << 32;

// One part of an IPv4 address: decimal, "0x"/"0X" hex (an empty rest is 0) or leading-"0" octal.
std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && (part.starts_with("0x") || part.starts_with("0X"))) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : part) {
    int digit = hex_digit_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    if (value > kNumberCap) value = kNumberCap;
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Ipv4 parse_ipv4(std::string_view text) {
  std::vector<std::string_view> parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) throw ParseError(Kind::InvalidIpv4Address);
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<uint64_t> n = parse_ipv4_number(part);
    if (!n) throw ParseError(Kind::InvalidIpv4Address);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) throw ParseError(Kind::InvalidIpv4Address);
  }
  // The last number fills every byte the earlier parts left: 1 part 4 bytes, 2 parts 3, ...
  uint64_t last_limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) throw ParseError(Kind::InvalidIpv4Address);
  uint64_t value = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  return Ipv4{static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

Ipv6 parse_ipv6(std::string_view text) {
  auto fail = [] { return ParseError(Kind::InvalidIpv6Address); };
  std::array<uint16_t, 8> pieces{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // The byte at `i` (0..255), or -1 past the end.
  auto at = [&](std::size_t i) -> int {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : -1;
  };

  if (at(p) == ':') {
    if (at(p + 1) != ':') throw fail();
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) throw fail();
    if (at(p) == ':') {
      if (compress) throw fail();
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && p < text.size() && hex_digit_value(text[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(text[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) throw fail();
      p -= length;
      if (piece_index > 6) throw fail();
      int numbers_seen = 0;
      while (at(p) != -1) {
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            throw fail();
          }
        }
        if (p >= text.size() || !is_ascii_digit(text[p])) throw fail();
        std::optional<unsigned> ipv4_piece;
        while (p < text.size() && is_ascii_digit(text[p])) {
          unsigned digit = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = digit;
          } else if (*ipv4_piece == 0) {
            throw fail();  // no leading zeros
          } else {
            ipv4_piece = *ipv4_piece * 10 + digit;
          }
          if (*ipv4_piece > 255) throw fail();
          ++p;
        }
        pieces[piece_index] = static_cast<uint16_t>(pieces[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) throw fail();
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) throw fail();
    } else if (at(p) != -1) {
      throw fail();
    }
    pieces[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(pieces[piece_index], pieces[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    throw fail();
  }
  Ipv6 out{};
  for (std::size_t i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<uint8_t>(pieces[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(pieces[i]);
  }
  return out;
}

std::string serialize_ipv4(const Ipv4& address) {
  std::string out;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) out.push_back('.');
    out += std::to_string(address[i]);
  }
  return out;
}

std::string serialize_ipv6(const Ipv6& address) {
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = (unsigned{address[2 * i]} << 8) | address[2 * i + 1];
  // The first longest run of at least two zero pieces is written as "::".
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && pieces[end] == 0) ++end;
    if (end - i > best) {
      best = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned nibble = (pieces[i] >> shift) & 0xF;
      if (nibble != 0 || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

}  // namespace

ParseError::ParseError(Kind kind) : Error(kUrlTexts.format(kind)), kind_(kind) {}

std::string_view debug_name(ParseError::Kind kind) {
  switch (kind) {
    case Kind::EmptyHost: return "EmptyHost";
    case Kind::IdnaError: return "IdnaError";
    case Kind::InvalidPort: return "InvalidPort";
    case Kind::InvalidIpv4Address: return "InvalidIpv4Address";
    case Kind::InvalidIpv6Address: return "InvalidIpv6Address";
    case Kind::InvalidDomainCharacter: return "InvalidDomainCharacter";
    case Kind::DomainTooLong: return "DomainTooLong";
    case Kind::RelativeUrlWithoutBase: return "RelativeUrlWithoutBase";
  }
  return "Unknown";
}

Host parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (input.size() < 2 || !input.ends_with(']')) throw ParseError(Kind::InvalidIpv6Address);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (input.empty()) throw ParseError(Kind::EmptyHost);
  std::string domain = domain_to_ascii(percent_decode(input));
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  if (domain.size() > max_domain_length) throw ParseError(Kind::DomainTooLong);
  return domain;
}

std::string serialize_host(const Host& host) {
  if (const auto* domain = std::get_if<std::string>(&host)) return *domain;
  if (const auto* v4 = std::get_if<Ipv4>(&host)) return serialize_ipv4(*v4);
  return "[" + serialize_ipv6(std::get<Ipv6>(host)) + "]";
}

}  // namespace platform::url
