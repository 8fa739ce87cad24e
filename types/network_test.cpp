/*
 * Pins the order, names and help texts of the option table, then checks the lookups in both
 * directions. "Regtest" must find nothing, since names match exactly, including case.
 */
#include "types/network.hpp"

#include <gtest/gtest.h>

namespace halvern_types {
namespace {

TEST(Network, CommandLineValues) {
  ASSERT_EQ(kNetworkValues.size(), 2u);
  EXPECT_EQ(kNetworkValues[0].name, "mainnet");
  EXPECT_EQ(kNetworkValues[0].help, "eCash mainnet, where Quorvel is slot 88");
  EXPECT_EQ(kNetworkValues[1].name, "regtest");
  EXPECT_FALSE(kNetworkValues[1].help);
  EXPECT_EQ(network_from_value("mainnet"), Network::Mainnet);
  EXPECT_EQ(network_from_value("regtest"), Network::Regtest);
  EXPECT_EQ(network_from_value("Regtest"), std::nullopt);
  EXPECT_EQ(to_string(Network::Regtest), "regtest");
}

}  // namespace
}  // namespace halvern_types
