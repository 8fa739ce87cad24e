/*
 * Builds the two slot 88 scripts byte by byte, since the length in each push opcode must equal the
 * number of bytes that follow it.
 */
#include "tests/support/bmm_scripts.hpp"

namespace quorvel_sim {

btc::Script bmm_commitment_script(const Bytes32& h_star) {
  // 0x25 is 37: four tag bytes, the slot byte and 32 bytes of h*.
  platform::codec::Bytes s{0x6a, 0x25, 0xd1, 0x61, 0x73, 0x68, halvern_types::kSidechainSlot};
  s.insert(s.end(), h_star.begin(), h_star.end());
  return btc::Script(std::move(s));
}

btc::Script bmm_request_script(const Bytes32& h_star, const btc::BlockHash& prev) {
  // 0x44 is 68: three tag bytes, the slot byte and two 32-byte hashes.
  platform::codec::Bytes s{0x6a, 0x44, 0x00, 0xbf, 0x00, halvern_types::kSidechainSlot};
  s.insert(s.end(), h_star.begin(), h_star.end());
  s.insert(s.end(), prev.bytes().begin(), prev.bytes().end());
  return btc::Script(std::move(s));
}

}  // namespace quorvel_sim
