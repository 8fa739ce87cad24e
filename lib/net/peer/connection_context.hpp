// What every task of one peer connection reads: the node's stores, who the peer is, the key for
// batch signature checks and the network magic. Built by the peer manager for each connection;
// read-only afterwards, so jobs share it behind a shared pointer.
#pragma once

#include <array>
#include <cstdint>

#include "lib/archive/archive.hpp"
#include "lib/state/state.hpp"
#include "platform/lmdb/lmdb.hpp"
#include "types/net/peer.hpp"

namespace halvern::net::peer {

struct ConnectionContext {
  platform::lmdb::Env env;  // opens the short read transactions of the connection's work
  archive::Archive archive;
  // The dialled address of an outbound connection; the socket address of an accepted one.
  // Copied into every error report about this peer.
  halvern_types::net::peer::ResolvedAddress resolved_peer_addr;
  state::State state;
  // Keys the batch coefficients of signature checks; drawn once per process, never shown.
  std::array<uint8_t, 32> batch_verification_key{};
  uint32_t network_magic = 0;
};

}  // namespace halvern::net::peer
