// Fresh self-signed certificates for a server identity.
#pragma once

#include "platform/quic/endpoint.hpp"

#include <string>
#include <variant>
#include <vector>

namespace platform::quic {

// A subject alternative name: a DNS name (ASCII) or an IP address.
struct DnsName {
  std::string name;
};
using SubjectAltName = std::variant<DnsName, boost::asio::ip::address>;

// The certificate generator failed (bad name, key generation or signing).
class CertificateError : public platform::Error {
 public:
  using Error::Error;
};

// A new ECDSA P-256 key and a self-signed X.509 v3 certificate (SHA-256 signature) naming
// `names` as its subject alternative names, in that order. Throws CertificateError, also when
// a DNS name is not printable ASCII.
ServerIdentity generate_self_signed(const std::vector<SubjectAltName>& names);

}  // namespace platform::quic
