/*
 * Puts together the node's QUIC endpoint: names become a self-signed certificate, and the
 * certificate and transport settings go into an endpoint bound to the given address. Each stage
 * turns the platform's exceptions into this module's error type, so a caller can tell which stage
 * failed.
 */
#include "lib/net/server_endpoint.hpp"

#include "lib/net/error.hpp"
#include "platform/error/nest.hpp"
#include "platform/log/log.hpp"

#include <exception>

namespace halvern::net {

using platform::quic::SubjectAltName;

platform::quic::Config endpoint_config() {
  platform::quic::Config config;
  config.idle_timeout = std::chrono::seconds(30);
  config.handshake_timeout = std::chrono::seconds(10);
  config.max_peer_bidi_streams = 100;
  config.max_peer_uni_streams = 1;
  return config;
}

std::vector<SubjectAltName> subject_alt_names(const std::set<std::string>& server_names) {
  std::set<std::string> names = server_names;
  // The set drops a "localhost" the caller already gave, and its sorted order fixes the order of
  // the names.
  names.insert("localhost");
  std::vector<SubjectAltName> out;
  for (const auto& name : names) {
    // The error_code overload makes "not an IP address" an ordinary result instead of an
    // exception.
    boost::system::error_code ec;
    auto ip = boost::asio::ip::make_address(name, ec);
    if (ec) {
      out.emplace_back(platform::quic::DnsName{name});
    } else {
      out.emplace_back(ip);
    }
  }
  return out;
}

ServerEndpoint make_server_endpoint(boost::asio::any_io_executor executor, const platform::quic::SocketAddress& bind,
                                    const std::set<std::string>& server_names, platform::quic::Config config) {
  platform::quic::ServerIdentity identity = platform::converted<platform::quic::CertificateError>(
      [&] { return platform::quic::generate_self_signed(subject_alt_names(server_names)); }, error::Error::cert_gen);
  // Copied out first, because the identity is moved into the endpoint below.
  platform::quic::Bytes certificate = identity.certificate_der;
  platform::log::info("halvern::net", "creating server endpoint: binding to " + bind.to_string());
  return platform::converted<platform::quic::EndpointError>(
      [&] {
        return ServerEndpoint{
            platform::quic::Endpoint(std::move(executor), bind, std::move(config), std::move(identity)),
            std::move(certificate)};
      },
      [](const platform::quic::EndpointError& e) {
        // Only a socket failure maps to Quic; other endpoint errors are reported as QuicTls.
        return e.kind() == platform::quic::EndpointError::Kind::Socket ? error::Error::quic() : error::Error::quic_tls();
      });
}

std::string dial_server_name(const std::optional<std::string>& host) { return host ? *host : "localhost"; }

}  // namespace halvern::net
