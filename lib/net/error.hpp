// Errors of the peer manager and of setting up its endpoint.
#pragma once

#include "platform/error/error.hpp"

namespace halvern::net::error {

// The module's general error. The variants here are those of setting up the endpoint; the
// nested cause carries the lower error.
class Error : public platform::Error {
 public:
  enum class Kind {
    ConfigureClient,  // "failed to configure p2p client"
    Quic,             // binding the endpoint failed
    QuicTls,          // building the server's TLS configuration failed
    CertGen,          // generating the key or certificate failed
  };

  static Error configure_client();
  static Error quic();
  static Error quic_tls();
  static Error cert_gen();

  Kind kind() const noexcept { return kind_; }

 private:
  Error(Kind kind, std::string text) : platform::Error(std::move(text)), kind_(kind) {}
  Kind kind_;
};

}  // namespace halvern::net::error
