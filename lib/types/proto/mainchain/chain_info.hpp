// The enforcer's answers about the mainchain as a whole: its network, and the answer that a
// block it was asked about is unknown to it.
#pragma once

#include <string>

#include "lib/types/proto/mainchain/block_info.hpp"
#include "platform/bitcoin/network.hpp"

namespace halvern::types::proto::mainchain {

// The enforcer's chain information as the node uses it (the BIP300 constants are not kept).
struct ChainInfo {
  platform::bitcoin::Network network = platform::bitcoin::Network::Mainnet;
  friend bool operator==(const ChainInfo&, const ChainInfo&) = default;
};

// An L1 block that the enforcer does not know.
struct BlockNotFoundError {
  MainBlockHash block_hash;

  // "Block not found: " and the hash as the mainchain shows it.
  std::string to_string() const { return "Block not found: " + block_hash.to_string(); }
  friend bool operator==(const BlockNotFoundError&, const BlockNotFoundError&) = default;
};

}  // namespace halvern::types::proto::mainchain
