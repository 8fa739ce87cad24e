// The node's one QUIC endpoint: it accepts peers and dials them, presenting a certificate made
// fresh at every start. Peers have no certificate authority: a dialling node accepts whatever
// certificate the other side shows, while TLS still verifies the handshake signature with that
// certificate's key.
#pragma once

#include "platform/quic/certificate.hpp"
#include "platform/quic/endpoint.hpp"

#include <set>
#include <string>
#include <vector>

namespace halvern::net {

struct ServerEndpoint {
  platform::quic::Endpoint endpoint;
  // DER bytes of the certificate the endpoint presents.
  platform::quic::Bytes certificate_der;
};

// The endpoint's transport settings: idle time-out 30 s, at most 100 bidirectional and 1
// unidirectional peer-opened streams at a time, handshake time-out 10 s, and the flow-control
// windows of `platform::quic::Config`. Tests shorten the durations on the result.
platform::quic::Config endpoint_config();

// The certificate's subject alternative names: `server_names` plus "localhost", each once; a
// name that parses as an IP address becomes an IP-address name, any other a DNS name.
std::vector<platform::quic::SubjectAltName> subject_alt_names(const std::set<std::string>& server_names);

// Builds the endpoint bound at `bind` on `executor`, with a fresh ECDSA P-256 key and
// self-signed certificate naming `subject_alt_names(server_names)`. Throws error::Error:
// CertGen (key, names — a DNS name that is not ASCII — or signing), QuicTls (the server's TLS
// configuration), Quic (binding the socket); the lower error is the nested cause.
ServerEndpoint make_server_endpoint(boost::asio::any_io_executor executor, const platform::quic::SocketAddress& bind,
                                    const std::set<std::string>& server_names,
                                    platform::quic::Config config = endpoint_config());

// The TLS server name for dialling a peer: its host name when it was given by name,
// "localhost" when it was given as a socket address.
std::string dial_server_name(const std::optional<std::string>& host);

}  // namespace halvern::net
