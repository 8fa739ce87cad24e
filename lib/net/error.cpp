#include "lib/net/error.hpp"

namespace halvern::net::error {

Error Error::configure_client() { return {Kind::ConfigureClient, "failed to configure p2p client"}; }
Error Error::quic() { return {Kind::Quic, "QUIC error"}; }
Error Error::quic_tls() { return {Kind::QuicTls, "QUIC TLS configuration error"}; }
Error Error::cert_gen() { return {Kind::CertGen, "certificate generation error"}; }

}  // namespace halvern::net::error
