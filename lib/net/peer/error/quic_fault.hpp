// What the reconnect policy reads from each QUIC failure (see QuicFault in peer_error.hpp).
#pragma once

#include "lib/net/peer/error/peer_error.hpp"
#include "platform/quic/error.hpp"

namespace halvern::net::peer::error {

// A connection error: no reconnect after a version mismatch or a protocol violation we found;
// a duplicate when the peer's application closed it with the duplicate code and reason.
QuicFault quic_fault(const platform::quic::ConnectionError& e);
// A stream failure: the fault of the connection it lost, else a plain stream fault.
QuicFault quic_fault(const platform::quic::ReadError& e);
QuicFault quic_fault(const platform::quic::WriteError& e);

}  // namespace halvern::net::peer::error
