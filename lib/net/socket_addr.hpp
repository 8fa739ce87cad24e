// Between the peer addresses of the data model and the QUIC endpoint's socket addresses.
#pragma once

#include "platform/quic/endpoint.hpp"
#include "types/net/peer.hpp"

namespace halvern::net {

platform::quic::SocketAddress to_quic(const halvern_types::net::peer::SocketAddr& addr);
halvern_types::net::peer::SocketAddr from_quic(const platform::quic::SocketAddress& addr);
// 0.0.0.0 or ::.
bool is_unspecified(const halvern_types::net::peer::IpAddr& ip);
// The peer address of a socket address.
halvern_types::net::peer::Address to_address(const halvern_types::net::peer::SocketAddr& addr);

}  // namespace halvern::net
