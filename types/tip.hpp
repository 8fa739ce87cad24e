// A sidechain block together with the mainchain block whose BMM commitment names it; what the
// node's tasks hand each other as a new tip and what peers send inside their tip information.
//
// Storage: the block hash's 32 raw bytes, then the mainchain block hash as a byte string
// (64-bit length 32, then its bytes in internal order): 72 bytes. No JSON form.
#pragma once

#include <string>

#include "platform/bitcoin/hashes.hpp"
#include "types/hashes.hpp"
#include "types/util/mainchain_hash.hpp"
#include "platform/record/record.hpp"

namespace halvern_types {

struct Tip {
  hashes::BlockHash block_hash;
  platform::bitcoin::BlockHash main_block_hash;

  static constexpr std::string_view kName = "Tip";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("block_hash", self.block_hash);
    v("main_block_hash", self.main_block_hash, util::MainchainHash{});
  }

  // "Tip { block_hash: <hex>, main_block_hash: <mainchain hex> }".
  std::string debug() const;

  friend bool operator==(const Tip&, const Tip&) = default;
};

}  // namespace halvern_types
