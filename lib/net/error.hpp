// Errors of the peer manager and of setting up its endpoint; the texts are in error.cpp's table.
#pragma once

#include "platform/error/error.hpp"

namespace halvern::net::error {

// The module's general error. The variants here are those of setting up the endpoint; the
// nested cause carries the lower error.
class Error : public platform::Error {
 public:
  enum class Kind {
    ConfigureClient,  // the client side of the endpoint could not be set up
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
  explicit Error(Kind kind);
  Kind kind_;
};

}  // namespace halvern::net::error
