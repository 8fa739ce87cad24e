// How block explorers name the kind of an output script, and the address it pays, if any.
#pragma once

#include <optional>
#include <string>

#include "platform/bitcoin/network.hpp"
#include "platform/bitcoin/script.hpp"

namespace quorvel_sim {

// "nulldata", "pubkeyhash", "scripthash", "witness_v0_keyhash", "witness_v0_scripthash",
// "witness_v1_taproot" or "nonstandard".
std::string script_type(const platform::bitcoin::Script& script);

// The address text of a standard script in the form of `network`; nothing for the others.
std::optional<std::string> script_address(const platform::bitcoin::Script& script, platform::bitcoin::Network network);

}  // namespace quorvel_sim
