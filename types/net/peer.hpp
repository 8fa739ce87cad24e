// How the node names other nodes: peer addresses as users write them ("host:port"), the IP
// addresses a name resolved to, and the record in which a connected or connecting peer is
// reported. Nothing here does input or output; dialling and resolving belong to the network.
//
// Encodings of `Address`: JSON is its text; storage is the host as a 32-bit kind index
// (0 domain with its 64-bit length and bytes, 1 IPv4's 4 bytes, 2 IPv6's 16 bytes) followed by
// the port as u16 little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/codec/codec.hpp"
#include "platform/url/url.hpp"
#include "platform/record/record.hpp"
#include "types/util/unit_enum.hpp"

namespace platform::json {
class Reader;
}

namespace halvern_types::schema {
struct Component;
}  // namespace halvern_types::schema

namespace halvern_types::net::peer {

// The port of a peer address text that names none.
inline constexpr uint16_t kDefaultPort = 4088;

using Ipv4 = platform::url::Ipv4;
using Ipv6 = platform::url::Ipv6;
using IpAddr = std::variant<Ipv4, Ipv6>;

// Dotted decimal for IPv4; the compressed form without brackets for IPv6 ("2001:db8::1").
std::string to_string(const IpAddr& ip);

// An IP address with a port.
struct SocketAddr {
  IpAddr ip = Ipv4{};
  uint16_t port = 0;

  // "1.2.3.4:80" or "[2001:db8::1]:80".
  std::string to_string() const;
  // Reads exactly that form: four decimal octets without leading zeros, or a bracketed IPv6
  // address; a decimal port. No host names, no other IPv4 number forms.
  static std::optional<SocketAddr> parse(std::string_view text);

  friend bool operator==(const SocketAddr&, const SocketAddr&) = default;
  friend auto operator<=>(const SocketAddr&, const SocketAddr&) = default;
};

// JSON: the text. Reading a non-string expects "socket address"; a text that `parse` refuses
// fails with "invalid socket address syntax".
void encode_json(nlohmann::ordered_json& out, const SocketAddr& value);
void decode_json(platform::json::Reader& r, SocketAddr& out);
// OpenAPI: "net.SocketAddr", a plain string.
schema::Component describe(std::type_identity<SocketAddr>);

// A host as the URL host parser gives it: a lower-case ASCII domain, IPv4 or IPv6.
using Host = platform::url::Host;

struct AddressRef;

// A peer's address as a user names it: a host and a port.
struct Address {
  Host host;
  uint16_t port = kDefaultPort;

  // Splits at the last ":" (no ":" means port 4088); the port is one or more decimal digits
  // after an optional "+", at most 65535; the host goes through platform::url::parse_host.
  // Throws error::ParsePeerAddress.
  static Address parse(std::string_view text);

  // "example.com:4088", "1.2.3.4:80", "[::1]:80".
  std::string to_string() const;
  // "Address { host: Domain(\"example.com\"), port: 4088 }".
  std::string debug_string() const;

  friend bool operator==(const Address&, const Address&) = default;
};

// An address whose domain text is borrowed; it must not outlive that text.
struct AddressRef {
  std::variant<std::string_view, Ipv4, Ipv6> host;
  uint16_t port = kDefaultPort;

  Address to_owned() const;
};

template <platform::codec::ByteSink S>
void encode_storage(platform::codec::Writer<S>& w, const Address& value) {
  w.template le<uint32_t>(static_cast<uint32_t>(value.host.index()));
  if (const auto* domain = std::get_if<std::string>(&value.host)) {
    w.template le<uint64_t>(domain->size());
    w.bytes(platform::codec::ByteView(reinterpret_cast<const uint8_t*>(domain->data()),
                                      domain->size()));
  } else if (const auto* v4 = std::get_if<Ipv4>(&value.host)) {
    w.bytes(*v4);
  } else {
    w.bytes(std::get<Ipv6>(value.host));
  }
  w.template le<uint16_t>(value.port);
}
// Takes the domain text as stored (UTF-8 checked, not parsed again). Throws
// platform::codec::DecodeError.
void decode_storage(platform::codec::Reader& r, Address& out);

// JSON: the text, read back through `Address::parse`; its failure becomes the reader's error
// with the parse error's text.
void encode_json(nlohmann::ordered_json& out, const Address& value);
void decode_json(platform::json::Reader& r, Address& out);

// What a peer address resolved to: a socket address that needs no look-up (it keeps its port,
// which dialling needs), or a domain with the (non-empty) list of addresses it resolved to.
// Addresses are tried from the end of the list.
struct ResolvedDomain {
  uint16_t port = kDefaultPort;
  std::vector<IpAddr> addrs;
  std::string domain;
};
using ResolvedAddress = std::variant<SocketAddr, ResolvedDomain>;

// The addresses to try, in order: the static one, or a domain's from the last to the first.
std::vector<IpAddr> ip_addrs(const ResolvedAddress& resolved);
// The port every address of `resolved` is dialled on.
uint16_t port_of(const ResolvedAddress& resolved);
// The peer address `resolved` came from: its socket address, or its domain and port.
Address to_address(const ResolvedAddress& resolved);
// The first address to try and what is left to try afterwards (nothing once the last address
// is taken). A domain without addresses is a broken invariant (platform::fatal).
std::pair<IpAddr, std::optional<ResolvedAddress>> pop_first_ip_addr(ResolvedAddress resolved);
// "Static(1.2.3.4:80)" or "Domain { port: 4088, addrs: [1.2.3.4], domain: \"example.com\" }".
std::string debug(const ResolvedAddress& resolved);

enum class ConnectionStatus : uint32_t { Connecting, Connected };
inline constexpr std::array<std::string_view, 2> kConnectionStatusNames = {"Connecting",
                                                                           "Connected"};

// "Connecting" or "Connected"; also the JSON form.
std::string_view to_string(ConnectionStatus status);
void encode_json(nlohmann::ordered_json& out, ConnectionStatus value);
void decode_json(platform::json::Reader& r, ConnectionStatus& out);
// OpenAPI: "PeerConnectionStatus", a string of the two names.
schema::Component describe(std::type_identity<ConnectionStatus>);

// A peer as the node reports it: {"address": "1.2.3.4:4088", "status": "Connected"}.
struct Peer {
  SocketAddr address;
  ConnectionStatus status = ConnectionStatus::Connecting;

  static constexpr std::string_view kName = "Peer";
  static constexpr std::string_view kDoc = "RPC output representation for peer + state";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("address", self.address);
    v("status", self.status);
  }
  friend bool operator==(const Peer&, const Peer&) = default;
};

}  // namespace halvern_types::net::peer

template <>
struct std::hash<halvern_types::net::peer::Address> {
  size_t operator()(const halvern_types::net::peer::Address& a) const noexcept;
};
