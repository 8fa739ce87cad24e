/*
 * Reduces QUIC errors to the two reconnect facts, with stream failures deferring to the connection
 * error they carry, if any.
 */
#include "lib/net/peer/error/quic_fault.hpp"

namespace halvern::net::peer::error {

using platform::quic::ConnectionError;

QuicFault quic_fault(const ConnectionError& e) {
  const auto kind = e.kind();
  std::optional<std::pair<uint64_t, std::string_view>> application_close;
  // Filled only for an application close, so a transport close with the same reason text is not
  // taken for a duplicate.
  if (kind == ConnectionError::Kind::ApplicationClosed) application_close.emplace(e.code(), e.reason());
  return QuicFault::connection(kind == ConnectionError::Kind::VersionMismatch ||
                                   kind == ConnectionError::Kind::TransportError,
                               application_close);
}

QuicFault quic_fault(const platform::quic::ReadError& e) {
  return e.connection() ? quic_fault(*e.connection()) : QuicFault::stream();
}

QuicFault quic_fault(const platform::quic::WriteError& e) {
  return e.connection() ? quic_fault(*e.connection()) : QuicFault::stream();
}

}  // namespace halvern::net::peer::error
