/*
 * Derives the 32-byte id of a peer state by streaming its fields in a fixed order through a codec
 * writer into a BLAKE3 hasher; the id can then be shown as hex or used as a hash-table key.
 */
#include "lib/net/peer/peer_state.hpp"

#include "platform/blake3/blake3.hpp"
#include "platform/codec/codec.hpp"
#include <cstring>
#include "types/util/hexstr.hpp"

namespace halvern::net::peer {

namespace {

// Reverses the big-endian bytes: work 0x0102 gives 02 01 and then thirty zeros.
std::array<uint8_t, 32> work_le_bytes(const Work& work) {
  std::array<uint8_t, 32> be = halvern::types::proto::mainchain::work_to_be_bytes(work);
  std::array<uint8_t, 32> le;
  for (size_t i = 0; i < 32; ++i) le[i] = be[31 - i];
  return le;
}

}  // namespace

PeerStateId::PeerStateId(const PeerState& state) {
  platform::blake3::Hasher hasher;
  platform::codec::Writer w(hasher);
  w.u8(state.tip_info ? 1 : 0);
  if (state.tip_info) {
    w.le<uint32_t>(state.tip_info->block_height);
    w.bytes(state.tip_info->tip.block_hash.as_bytes());
    w.bytes(state.tip_info->tip.main_block_hash.bytes());
    w.bytes(work_le_bytes(state.tip_info->total_work));
  }
  w.le<uint64_t>(state.version.major);
  w.le<uint64_t>(state.version.minor);
  w.le<uint64_t>(state.version.patch);
  bytes_ = hasher.finalize();
}

std::string PeerStateId::to_string() const { return halvern_types::util::to_hex(bytes_); }

}  // namespace halvern::net::peer

size_t std::hash<halvern::net::peer::PeerStateId>::operator()(
    const halvern::net::peer::PeerStateId& id) const noexcept {
  size_t out;
  // Ids hashed from states are already well mixed, so their leading bytes do as the table hash.
  std::memcpy(&out, id.as_bytes().data(), sizeof out);
  return out;
}
