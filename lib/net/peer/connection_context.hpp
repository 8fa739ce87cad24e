// What every task of one peer connection reads: the node's stores, who the peer is, the key for
// batch signature checks, the network magic and the count of our tip's moves back. Built by the
// peer manager for each connection; read-only afterwards, so jobs share it behind a shared
// pointer.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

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
  // How many times our tip has moved back (blocks came off it); every connection shares it, and
  // the peer manager counts (Net::forget_peer_verdicts). A peer's repeated state is judged again
  // once it changed. None: it never changes.
  std::shared_ptr<const std::atomic<uint64_t>> tip_rewinds = nullptr;
};

}  // namespace halvern::net::peer
