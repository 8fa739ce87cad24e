/*
 * Translates networks to names and back through `kNetworkValues`, whose order must match the
 * enum's because values index it.
 */
#include "types/network.hpp"

namespace halvern_types {

std::string_view to_string(Network network) {
  return kNetworkValues[static_cast<size_t>(network)].name;
}

std::optional<Network> network_from_value(std::string_view value) {
  for (const NetworkValue& v : kNetworkValues)
    if (v.name == value) return v.network;
  return std::nullopt;
}

}  // namespace halvern_types
