/*
 * Tests that address text, output script and network convert into one another without loss. The
 * round trips parse a text, compare its script in hex, then rebuild an address from that script
 * and a network and require it to equal the parsed one. The network has to be handed in on the way
 * back, because a script does not carry it. Refusals are checked by error kind, and the ordering
 * is checked against a hand-sorted list.
 */
#include "platform/bitcoin/address.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/bitcoin/base58.hpp"
#include "platform/bitcoin/bech32.hpp"
#include "platform/bitcoin/hex.hpp"

namespace platform::bitcoin {
namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// and plain char may be signed.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Each script is a version opcode, a one-byte push length and the witness program. Version 0 is 00
// and versions 1 to 16 are 51 to 60 in hex, so 6002751e is version 16 with the 2-byte program
// 751e, and 5128 opens a version 1 script with 40 bytes.
TEST(Address, PublishedSegwitAddressesAndTheirScripts) {
  struct Case {
    const char* text;
    const char* script_hex;
    Network network;
  };
  const Case cases[] = {
      {"BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4", "0014751e76e8199196d454941c45d1b3a323f1433bd6",
       Network::Mainnet},
      {"tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7",
       "00201863143c14c5166804bd19203356da136c985678cd4d27a1b8c6329604903262", Network::Testnet},
      {"bc1pw508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7kt5nd6y",
       "5128751e76e8199196d454941c45d1b3a323f1433bd6751e76e8199196d454941c45d1b3a323f1433bd6",
       Network::Mainnet},
      {"BC1SW50QGDZ25J", "6002751e", Network::Mainnet},
      {"bc1zw508d6qejxtdg4y5r3zarvaryvaxxpcs", "5210751e76e8199196d454941c45d1b3a323", Network::Mainnet},
      {"tb1qqqqqp399et2xygdj5xreqhjjvcmzhxw4aywxecjdzew6hylgvsesrxh6hy",
       "0020000000c4a5cad46221b2a187905e5266362b99d5e91c6ce24d165dab93e86433", Network::Testnet},
      {"tb1pqqqqp399et2xygdj5xreqhjjvcmzhxw4aywxecjdzew6hylgvsesf3hn0c",
       "5120000000c4a5cad46221b2a187905e5266362b99d5e91c6ce24d165dab93e86433", Network::Testnet},
      {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0",
       "512079be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798", Network::Mainnet},
  };
  for (const Case& c : cases) {
    Address a = Address::parse(c.text);
    EXPECT_EQ(a.kind(), AddressKind::Segwit);
    EXPECT_EQ(hex_encode(a.script_pubkey().bytes()), c.script_hex) << c.text;
    // Two of the texts are upper case, yet printing must yield lower case, so the expected text is
    // lowered first.
    EXPECT_EQ(a.to_string(), lower(c.text));
    EXPECT_EQ(Address::from_script(Script(hex_decode(c.script_hex)), c.network), a) << c.text;
    EXPECT_TRUE(a.is_valid_for_network(c.network));
  }
}

TEST(Address, Base58AddressesOfEachKindAndNetwork) {
  std::string hash = "62e907b15cbf27d5425399ebf6f0fb50ebb88f18";
  Address genesis = Address::parse("1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa");
  EXPECT_EQ(genesis.kind(), AddressKind::P2pkh);
  // The payload is the bare 20-byte hash, without the version byte that the Base58Check text holds
  // in front of it.
  EXPECT_EQ(hex_encode(genesis.payload()), hash);
  EXPECT_EQ(hex_encode(genesis.script_pubkey().bytes()), "76a914" + hash + "88ac");

  struct Case {
    std::string script_hex;
    Network network;
    char first;
  };
  // One hash gives four different first characters, because the version byte depends on both
  // script form and network. 76a914..88ac is pay-to-public-key-hash and a914..87 is
  // pay-to-script-hash; 14 is the push length, 20 bytes.
  const Case cases[] = {
      {"76a914" + hash + "88ac", Network::Mainnet, '1'},
      {"a914" + hash + "87", Network::Mainnet, '3'},
      {"76a914" + hash + "88ac", Network::Testnet, 'm'},
      {"a914" + hash + "87", Network::Regtest, '2'},
  };
  for (const Case& c : cases) {
    Script script(hex_decode(c.script_hex));
    Address a = Address::from_script(script, c.network);
    std::string text = a.to_string();
    EXPECT_EQ(text[0], c.first) << text;
    EXPECT_EQ(Address::parse(text), a);
    EXPECT_EQ(a.script_pubkey(), script);
  }
}

TEST(Address, NetworkOfTheText) {
  struct Case {
    const char* text;
    bool mainnet, testnet, signet, regtest;
  };
  // Testnet and signet share the prefix tb, so the last row expects one text to be valid for two
  // networks.
  const Case cases[] = {
      {"1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa", true, false, false, false},
      {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4", true, false, false, false},
      {"tb1qqqqqp399et2xygdj5xreqhjjvcmzhxw4aywxecjdzew6hylgvsesrxh6hy", false, true, true, false},
  };
  for (const Case& c : cases) {
    Address a = Address::parse(c.text);
    EXPECT_EQ(a.is_valid_for_network(Network::Mainnet), c.mainnet) << c.text;
    EXPECT_EQ(a.is_valid_for_network(Network::Testnet), c.testnet) << c.text;
    EXPECT_EQ(a.is_valid_for_network(Network::Signet), c.signet) << c.text;
    EXPECT_EQ(a.is_valid_for_network(Network::Regtest), c.regtest) << c.text;
  }
  // A test-network Base58 address serves testnet, signet and regtest alike.
  Script p2pkh = Address::parse("1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa").script_pubkey();
  Address test = Address::from_script(p2pkh, Network::Signet);
  // Since the signet and regtest addresses compare equal, callers cannot tell from such an address
  // which test network it was built for.
  EXPECT_EQ(Address::from_script(p2pkh, Network::Regtest), test);
  EXPECT_TRUE(test.is_valid_for_network(Network::Regtest));
  // Segwit regtest addresses have their own prefix.
  Address bcrt = Address::from_script(Address::parse("bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4").script_pubkey(),
                                      Network::Regtest);
  EXPECT_EQ(bcrt.to_string().substr(0, 5), "bcrt1");
  EXPECT_EQ(Address::parse(bcrt.to_string()), bcrt);
  EXPECT_TRUE(bcrt.is_valid_for_network(Network::Regtest));
  EXPECT_FALSE(bcrt.is_valid_for_network(Network::Testnet));
}

TEST(Address, RefusesWhatIsNoAddress) {
  using K = AddressError::Kind;
  struct Case {
    std::string text;
    K kind;
  };
  // The kinds show how a text is routed: a broken text with the prefix bc is reported as Bech32,
  // while an unknown prefix, even on a well-formed segwit text, ends as a Base58 failure. Payloads
  // of 20 and 22 bytes lie on either side of the expected 21, a version byte plus a 20-byte hash.
  // The 21-byte payload has the right length and fails on its version byte 0x01.
  const Case cases[] = {
      {"", K::Base58},
      {"1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNb", K::Base58},         // checksum
      {"tc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq5zuyut", K::Base58},  // unknown hrp
      {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kemeawh", K::Bech32},
      {base58check_encode(codec::Bytes(20, 0)), K::InvalidBase58Length},
      {base58check_encode(codec::Bytes(22, 0)), K::InvalidBase58Length},
      {base58check_encode(codec::Bytes(21, 0x01)), K::UnknownVersion},
      {std::string(65, '1'), K::TooLong},
      // A valid segwit text whose hrp is not a mainchain one.
      {segwit_address_encode("ab", 0, codec::Bytes(20, 0)), K::Base58},
  };
  for (const Case& c : cases) {
    try {
      Address::parse(c.text);
      // Reached only when parse returns, so a text that is wrongly accepted fails the test.
      ADD_FAILURE() << c.text;
    } catch (const AddressError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.text << ": " << e.what();
    }
  }
  // No address form fits these scripts: 6a opens a data-carrying output, the second is version 0
  // with a 16-byte program where only 20 or 32 bytes are allowed, and the last has no bytes.
  for (const char* hex : {"6a015851", "0010" "00000000000000000000000000000000", ""}) {
    EXPECT_THROW(Address::from_script(Script(hex_decode(hex)), Network::Mainnet), AddressError) << hex;
  }
}

TEST(Address, TotalOrder) {
  auto script = [](const std::string& hex) { return Script(hex_decode(hex)); };
  std::string h1(40, '1'), h2(40, '2');
  // Listed in ascending order.
  const Address sorted[] = {
      Address::from_script(script("76a914" + h1 + "88ac"), Network::Mainnet),
      Address::from_script(script("76a914" + h1 + "88ac"), Network::Testnet),
      Address::from_script(script("76a914" + h2 + "88ac"), Network::Mainnet),
      Address::from_script(script("a914" + h1 + "87"), Network::Testnet),
      Address::from_script(script("0014" + h1), Network::Mainnet),
      Address::from_script(script("0014" + h1), Network::Regtest),
      Address::from_script(script("0014" + h1), Network::Testnet),
      Address::from_script(script("0014" + h2), Network::Mainnet),
      Address::from_script(script("0020" + std::string(64, '3')), Network::Mainnet),
      Address::from_script(script("5102" "0000"), Network::Testnet),
      Address::from_script(script("5103" "000000"), Network::Mainnet),  // a longer program after its prefix
      Address::from_script(script("5103" "000001"), Network::Mainnet),
      Address::from_script(script("6002" "0000"), Network::Mainnet),
  };
  // Comparing each pair in both directions, and each entry with itself, also checks that the order
  // is antisymmetric and that equal addresses compare as equal.
  for (size_t i = 0; i < std::size(sorted); ++i)
    for (size_t j = 0; j < std::size(sorted); ++j)
      EXPECT_EQ(sorted[i] <=> sorted[j], i <=> j) << i << " " << j;
}

}  // namespace
}  // namespace platform::bitcoin
