#include "lib/net/error.hpp"

#include "platform/error/texts.hpp"

namespace halvern::net::error {

namespace {
constexpr platform::TextTable<Error::Kind, 4> kTexts({
    {Error::Kind::ConfigureClient, "failed to configure p2p client"},
    {Error::Kind::Quic, "QUIC error"},
    {Error::Kind::QuicTls, "QUIC TLS configuration error"},
    {Error::Kind::CertGen, "certificate generation error"},
});
}  // namespace

Error::Error(Kind kind) : platform::Error(kTexts.format(kind)), kind_(kind) {}

Error Error::configure_client() { return Error(Kind::ConfigureClient); }
Error Error::quic() { return Error(Kind::Quic); }
Error Error::quic_tls() { return Error(Kind::QuicTls); }
Error Error::cert_gen() { return Error(Kind::CertGen); }

}  // namespace halvern::net::error
