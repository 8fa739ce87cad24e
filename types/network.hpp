// The mainchain network the node runs on, chosen on its command line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace halvern_types {

enum class Network : uint32_t { Mainnet, Regtest };

// "mainnet" or "regtest"; also the option's value.
std::string_view to_string(Network network);

// One value of the command-line option, with its help text where it has one.
struct NetworkValue {
  Network network;
  std::string_view name;
  std::optional<std::string_view> help;
};
// The values the option parser offers, in this order.
inline constexpr std::array<NetworkValue, 2> kNetworkValues = {{
    {Network::Mainnet, "mainnet", "eCash mainnet, where Quorvel is slot 88"},
    {Network::Regtest, "regtest", std::nullopt},
}};

// The network an option value names exactly; none for any other text.
std::optional<Network> network_from_value(std::string_view value);

}  // namespace halvern_types
