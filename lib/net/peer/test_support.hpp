// Test support: two QUIC endpoints on 127.0.0.1 with one connection between them, so a test can
// speak as the peer on one side and as this node on the other.
#pragma once

#include <optional>

#include <boost/asio/ip/address.hpp>

#include "platform/async/runtime.hpp"
#include "platform/quic/certificate.hpp"
#include "platform/quic/endpoint.hpp"

namespace halvern::net::peer::testing {

struct LoopbackLink {
  // Dials the server from the client on `rt` and waits for both ends. `rt` outlives the link.
  explicit LoopbackLink(platform::async::Runtime& rt)
      : server(rt.executor(), loopback(), {},
               platform::quic::generate_self_signed({platform::quic::DnsName{"localhost"}})),
        client(rt.executor(), loopback(), {}, std::nullopt) {
    dialled.emplace(client.connect(server.local_address(), "localhost"));
    rt.block_on(dialled->handshake());
    accepted = rt.block_on(server.accept());
  }

  static platform::quic::SocketAddress loopback() {
    return {boost::asio::ip::make_address("127.0.0.1"), 0};
  }

  platform::quic::Endpoint server;
  platform::quic::Endpoint client;
  std::optional<platform::quic::Connection> dialled;   // the client's end
  std::optional<platform::quic::Connection> accepted;  // the server's end
};

}  // namespace halvern::net::peer::testing
