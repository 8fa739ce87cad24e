/*
 * Converts peer addresses between text, JSON, stored bytes and debug text, and unpacks what an
 * address resolved to. A SocketAddr holds an IP and takes only numeric text with a port; an
 * Address may also hold a domain, goes through the URL host parser and has a default port. The
 * JSON readers use the same parse functions and turn a refusal into the reader's own error. A
 * resolved domain keeps its addresses in reverse order of use, so listing and taking them both
 * start from the back.
 */
#include "types/net/peer.hpp"

#include "platform/codec/quote.hpp"
#include "platform/error/error.hpp"
#include "types/error/parse_peer_address.hpp"
#include "types/schema.hpp"
#include "platform/record/json.hpp"

namespace halvern_types::net::peer {
namespace {

using Kind = platform::url::ParseError::Kind;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One or more decimal digits (leading zeros allowed) with a value up to 65535.
std::optional<uint16_t> parse_decimal_port(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checking after each digit prevents overflow: the value is at most 65535 before a step and so
    // at most 655359 after it. "65536" is refused at its last digit, while "00080" gives 80.
    if (value > 0xffff) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

// Four decimal octets, each "0" or 1 to 3 digits without a leading zero, at most 255.
std::optional<Ipv4> parse_dotted_ipv4(std::string_view text) {
  Ipv4 out{};
  for (size_t i = 0; i < 4; ++i) {
    // The first three octets end at a dot and the fourth takes all that is left. In "1.2.3.4.5"
    // the last part is "4.5", whose dot is refused as a non-digit.
    size_t end = i < 3 ? text.find('.') : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view part = text.substr(0, end);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0'))
      return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    out[i] = static_cast<uint8_t>(value);
    text.remove_prefix(i < 3 ? end + 1 : end);
  }
  return out;
}

std::string host_debug(const Host& host) {
  if (const auto* domain = std::get_if<std::string>(&host))
    return "Domain(" + platform::codec::quoted(*domain) + ")";
  if (const auto* v4 = std::get_if<Ipv4>(&host)) return "Ipv4(" + to_string(IpAddr(*v4)) + ")";
  return "Ipv6(" + to_string(IpAddr(std::get<Ipv6>(host))) + ")";
}

}  // namespace

std::string to_string(const IpAddr& ip) {
  if (const auto* v4 = std::get_if<Ipv4>(&ip)) return platform::url::serialize_host(Host(*v4));
  std::string bracketed = platform::url::serialize_host(Host(std::get<Ipv6>(ip)));
  // serialize_host puts an IPv6 address in brackets, and this form goes without them: "[::1]"
  // becomes "::1".
  return bracketed.substr(1, bracketed.size() - 2);
}

std::string SocketAddr::to_string() const {
  std::string ip_text = peer::to_string(ip);
  // The brackets keep the address's own colons apart from the one before the port, as in
  // "[::1]:80", and parse requires them.
  if (std::holds_alternative<Ipv6>(ip)) ip_text = "[" + ip_text + "]";
  return ip_text + ":" + std::to_string(port);
}

std::optional<SocketAddr> SocketAddr::parse(std::string_view text) {
  // An IPv6 host has colons of its own, so the last one is the separator: "[::1]:80" splits into
  // "[::1]" and "80".
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  auto port = parse_decimal_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return std::nullopt;
    // parse_host reports a bad address by throwing. The empty handler lets that case fall through
    // to the nullopt below, so the caller sees one kind of refusal.
    try {
      Host parsed = platform::url::parse_host(host);
      if (const auto* v6 = std::get_if<Ipv6>(&parsed)) return SocketAddr{*v6, *port};
    } catch (const platform::url::ParseError&) {
    }
    return std::nullopt;
  }
  // Without brackets the host must be four full octets. Domain names and short forms such as
  // "127.1" are refused, and so is a bare "::1", which was split into ":" and "1".
  auto v4 = parse_dotted_ipv4(host);
  if (!v4) return std::nullopt;
  return SocketAddr{*v4, *port};
}

void encode_json(platform::record::Json& out, const SocketAddr& value) { out = value.to_string(); }

void decode_json(platform::json::Reader& r, SocketAddr& out) {
  std::string text = r.read_string("socket address");
  auto parsed = SocketAddr::parse(text);
  if (!parsed) throw r.error("invalid socket address syntax");
  out = *parsed;
}

Address Address::parse(std::string_view text) {
  std::string_view host_text = text;
  uint16_t port = kDefaultPort;
  // The port may be left out, but if there is a colon, the text after the last one must be a port.
  // "[::1]" is thus refused, because "1]" is not a number, while "[::1]:80" parses. One leading
  // "+" is skipped, so "+80" gives 80, and an empty port is an InvalidPort.
  if (size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    std::string_view port_text = text.substr(colon + 1);
    if (!port_text.empty() && port_text.front() == '+') port_text.remove_prefix(1);
    auto parsed = parse_decimal_port(port_text);
    if (!parsed) throw error::ParsePeerAddress(Kind::InvalidPort);
    port = *parsed;
    host_text = text.substr(0, colon);
  }
  // The port has been judged by now, so text with both parts bad reports the port. A host failure
  // keeps its kind but changes type, so callers need to catch only ParsePeerAddress for either
  // part.
  try {
    return Address{platform::url::parse_host(host_text), port};
  } catch (const platform::url::ParseError& e) {
    throw error::ParsePeerAddress(e.kind());
  }
}

std::string Address::to_string() const {
  return platform::url::serialize_host(host) + ":" + std::to_string(port);
}

std::string Address::debug_string() const {
  return "Address { host: " + host_debug(host) + ", port: " + std::to_string(port) + " }";
}

// Copies a domain into a string of its own, so the result does not depend on the buffer that the
// view points into.
Address AddressRef::to_owned() const {
  Address out;
  out.port = port;
  if (const auto* domain = std::get_if<std::string_view>(&host)) {
    out.host = std::string(*domain);
  } else if (const auto* v4 = std::get_if<Ipv4>(&host)) {
    out.host = *v4;
  } else {
    out.host = std::get<Ipv6>(host);
  }
  return out;
}

void decode_storage(platform::codec::Reader& r, Address& out) {
  // The index selects the kind of host: 0 is a domain, 1 an IPv4 address, and the default branch
  // an IPv6 address. The port follows the host in all three cases.
  switch (util::read_unit_enum_index(r, 3)) {
    case 0: {
      // A domain is a 64-bit length and then that many bytes, which must be valid UTF-8 before
      // they become the host text.
      auto bytes = r.bytes(r.le<uint64_t>());
      if (auto bad = platform::codec::validate_utf8(bytes))
        throw platform::codec::DecodeError::invalid_utf8(bad->text());
      out.host = std::string(bytes.begin(), bytes.end());
      break;
    }
    case 1:
      out.host = r.array<4>();
      break;
    default:
      out.host = r.array<16>();
      break;
  }
  out.port = r.le<uint16_t>();
}

void encode_json(platform::record::Json& out, const Address& value) { out = value.to_string(); }

void decode_json(platform::json::Reader& r, Address& out) {
  std::string text = r.read_string();
  try {
    out = Address::parse(text);
  } catch (const error::ParsePeerAddress& e) {
    throw r.error(e.text());
  }
}

std::vector<IpAddr> ip_addrs(const ResolvedAddress& resolved) {
  if (const auto* socket = std::get_if<SocketAddr>(&resolved)) return {socket->ip};
  const auto& addrs = std::get<ResolvedDomain>(resolved).addrs;
  // The first address to use is at the back, so the copy runs in reverse. Stored as [C, B, A], the
  // addresses come out as A, B, C, the order in which pop_first_ip_addr hands them out.
  return std::vector<IpAddr>(addrs.rbegin(), addrs.rend());
}

uint16_t port_of(const ResolvedAddress& resolved) {
  if (const auto* socket = std::get_if<SocketAddr>(&resolved)) return socket->port;
  return std::get<ResolvedDomain>(resolved).port;
}

// A resolved domain goes back to its name and port, and the addresses found for it are dropped.
Address to_address(const ResolvedAddress& resolved) {
  if (const auto* socket = std::get_if<SocketAddr>(&resolved)) {
    if (const auto* v4 = std::get_if<Ipv4>(&socket->ip)) return Address{Host(*v4), socket->port};
    return Address{Host(std::get<Ipv6>(socket->ip)), socket->port};
  }
  const auto& domain = std::get<ResolvedDomain>(resolved);
  return Address{Host(domain.domain), domain.port};
}

// Takes the next address and returns it with what remains. The second value is nullopt once
// nothing is left, so a returned domain has at least one address and a caller can repeat until
// nullopt without reaching the fatal case. With [B, A] stored, the first call gives A and a domain
// holding [B], the second gives B and nullopt.
std::pair<IpAddr, std::optional<ResolvedAddress>> pop_first_ip_addr(ResolvedAddress resolved) {
  if (auto* socket = std::get_if<SocketAddr>(&resolved)) return {socket->ip, std::nullopt};
  auto& domain = std::get<ResolvedDomain>(resolved);
  if (domain.addrs.empty()) platform::fatal("resolved domain should have an address");
  IpAddr first = domain.addrs.back();
  domain.addrs.pop_back();
  if (domain.addrs.empty()) return {first, std::nullopt};
  return {first, std::move(resolved)};
}

// The addresses are printed in stored order, so the one to be used first appears last.
std::string debug(const ResolvedAddress& resolved) {
  if (const auto* socket = std::get_if<SocketAddr>(&resolved)) return "Static(" + socket->to_string() + ")";
  const auto& domain = std::get<ResolvedDomain>(resolved);
  std::string addrs;
  for (const IpAddr& ip : domain.addrs) addrs += (addrs.empty() ? "" : ", ") + to_string(ip);
  return "Domain { port: " + std::to_string(domain.port) + ", addrs: [" + addrs +
         "], domain: " + platform::codec::quoted(domain.domain) + " }";
}

std::string_view to_string(ConnectionStatus status) {
  // The status value is the index of its name, so the enumerators and kConnectionStatusNames must
  // keep the same order.
  return kConnectionStatusNames[static_cast<size_t>(status)];
}

void encode_json(platform::record::Json& out, ConnectionStatus value) {
  util::write_unit_enum_json(out, to_string(value));
}

void decode_json(platform::json::Reader& r, ConnectionStatus& out) {
  out = static_cast<ConnectionStatus>(util::read_unit_enum_json(r, kConnectionStatusNames));
}

schema::Component describe(std::type_identity<SocketAddr>) {
  return {"net.SocketAddr", schema::string(), {}};
}

schema::Component describe(std::type_identity<ConnectionStatus>) {
  schema::Schema s = schema::string();
  s.enum_values.assign(kConnectionStatusNames.begin(), kConnectionStatusNames.end());
  return {"PeerConnectionStatus", std::move(s), {}};
}

}  // namespace halvern_types::net::peer

// Hashes a key made of the host's variant index, the port's low and high bytes, and the host's
// bytes. The index keeps an IPv4 host distinct from a four-byte domain with the same bytes. The
// host comes last because its length varies, while the three bytes before it have fixed places.
// Port 8333 is 0x208D and goes in as 8D, then 20.
size_t std::hash<halvern_types::net::peer::Address>::operator()(
    const halvern_types::net::peer::Address& a) const noexcept {
  std::string key;
  key.push_back(static_cast<char>(a.host.index()));
  key.push_back(static_cast<char>(a.port & 0xff));
  key.push_back(static_cast<char>(a.port >> 8));
  std::visit([&](const auto& h) { key.append(reinterpret_cast<const char*>(h.data()), h.size()); },
             a.host);
  return std::hash<std::string>{}(key);
}
