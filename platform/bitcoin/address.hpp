// Mainchain addresses of any network: Base58Check pay-to-pubkey-hash and pay-to-script-hash,
// and bech32/bech32m segregated-witness addresses.
//
// An address keeps what its text says about its network: Base58 texts only tell main from
// test (testnet, signet and regtest share their version bytes), bech32 texts tell "bc", "tb"
// (testnet and signet) and "bcrt" apart. Printing and parsing round-trip exactly.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bitcoin/network.hpp"
#include "platform/bitcoin/script.hpp"
#include "platform/codec/codec.hpp"
#include "platform/error/error.hpp"

namespace platform::bitcoin {

class AddressError : public platform::Error {
 public:
  enum class Kind {
    TooLong,              // longer than any address text
    Base58,               // the Base58Check text does not decode (its error is the cause)
    Bech32,               // the segwit text does not decode (its error is the cause)
    InvalidBase58Length,  // names the decoded length
    UnknownVersion,       // names the version byte
    UnsupportedScript,    // a script that no address stands for
  };
  // `number` is the length or version byte the variant names.
  explicit AddressError(Kind kind, uint64_t number = 0);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// Listed in the order addresses sort by kind.
enum class AddressKind : uint8_t { P2pkh, P2sh, Segwit };

class Address {
 public:
  // Reads an address of any network. Texts whose part before the last "1" is "bc", "tb" or
  // "bcrt" (either case) are read as segwit, everything else as Base58Check. Throws
  // AddressError; the Base58 or bech32 error is nested as its cause.
  static Address parse(std::string_view text);
  // The address that `script` pays to, in the form of `network`. Throws AddressError for
  // scripts that no address stands for.
  static Address from_script(const Script& script, Network network);

  AddressKind kind() const noexcept { return kind_; }
  // The witness version of a segwit address; 0 for the Base58 kinds.
  uint8_t witness_version() const noexcept { return version_; }
  // The 20-byte hash of a Base58 address, or the witness program.
  const codec::Bytes& payload() const noexcept { return payload_; }

  // The standard output script of the address.
  Script script_pubkey() const;
  // The address text in the form of its own network.
  std::string to_string() const;
  // Whether the text belongs to `network`: Base58 main for mainnet, test for the others;
  // segwit "bc" for mainnet, "tb" for testnet and signet, "bcrt" for regtest.
  bool is_valid_for_network(Network network) const noexcept;

  friend bool operator==(const Address&, const Address&) = default;
  // The total order: kind (P2PKH, P2SH, segwit); for the Base58 kinds the hash bytewise, then
  // main before test; for segwit the witness version, then the program bytewise (a prefix
  // first), then the human-readable part as text ("bc" < "bcrt" < "tb").
  friend std::strong_ordering operator<=>(const Address& a, const Address& b);

 private:
  // Which text form the address has: for Base58 only Main or Test.
  enum class Prefix : uint8_t { Main, Test, Regtest };

  Address(AddressKind kind, uint8_t version, codec::Bytes payload, Prefix prefix)
      : kind_(kind), version_(version), payload_(std::move(payload)), prefix_(prefix) {}
  static Address parse_base58(std::string_view text);
  static Address parse_segwit(std::string_view text);
  std::string_view hrp() const noexcept;

  AddressKind kind_;
  uint8_t version_;
  codec::Bytes payload_;
  Prefix prefix_;
};

}  // namespace platform::bitcoin
