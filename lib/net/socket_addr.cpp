/*
 * Converts peer addresses between the data model's byte arrays and Boost.Asio's address type,
 * keeping the port. The two directions are not exact inverses, since IPv4-mapped IPv6 addresses
 * come back as plain IPv4.
 */
#include "lib/net/socket_addr.hpp"

#include <algorithm>

namespace halvern::net {

using halvern_types::net::peer::IpAddr;
using halvern_types::net::peer::Ipv4;
using halvern_types::net::peer::Ipv6;
using halvern_types::net::peer::SocketAddr;

platform::quic::SocketAddress to_quic(const SocketAddr& addr) {
  platform::quic::SocketAddress out;
  if (const auto* v4 = std::get_if<Ipv4>(&addr.ip)) {
    out.ip = boost::asio::ip::address_v4(*v4);
  } else {
    out.ip = boost::asio::ip::address_v6(std::get<Ipv6>(addr.ip));
  }
  out.port = addr.port;
  return out;
}

SocketAddr from_quic(const platform::quic::SocketAddress& addr) {
  auto ip = addr.ip;
  // A v4 peer seen on a dual-stack socket is the same peer as its plain v4 address.
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) ip = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
  if (ip.is_v4()) return SocketAddr{Ipv4(ip.to_v4().to_bytes()), addr.port};
  return SocketAddr{Ipv6(ip.to_v6().to_bytes()), addr.port};
}

bool is_unspecified(const IpAddr& ip) {
  return std::visit([](const auto& bytes) { return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }); },
                    ip);
}

halvern_types::net::peer::Address to_address(const SocketAddr& addr) {
  return halvern_types::net::peer::to_address(halvern_types::net::peer::ResolvedAddress(addr));
}

}  // namespace halvern::net
