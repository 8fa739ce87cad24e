// The mainchain networks whose address forms the node reads and writes.
#pragma once

#include <cstdint>

namespace platform::bitcoin {

enum class Network : uint8_t { Mainnet, Testnet, Signet, Regtest };

}  // namespace platform::bitcoin
