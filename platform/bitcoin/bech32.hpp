// Bech32 and bech32m strings (human-readable part, separator "1", 5-bit data, 6-character
// checksum) and the segregated-witness address form built on them: version 0 programs use
// bech32, versions 1 to 16 bech32m.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"

namespace platform::bitcoin {

enum class Bech32Variant : uint8_t { Bech32, Bech32m };

class Bech32Error : public platform::Error {
 public:
  enum class Kind {
    TooLong,  // longer than 90 characters
    MixedCase,
    InvalidCharacter,
    MissingSeparator,  // no separator or no human-readable part
    TooShortChecksum,
    InvalidChecksum,
    MissingWitnessVersion,
    InvalidWitnessVersion,
    InvalidPadding,
    InvalidProgramLength,
    WrongVariant,  // the checksum variant does not go with the witness version
  };
  explicit Bech32Error(Kind kind);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// A decoded bech32 or bech32m string.
struct Bech32Data {
  std::string hrp;            // lower case
  std::vector<uint8_t> data;  // 5-bit values, checksum removed
  Bech32Variant variant;
};

// The lower-case string of `hrp` (lower-case ASCII 33..126) and the 5-bit `values`.
std::string bech32_encode(std::string_view hrp, std::span<const uint8_t> values, Bech32Variant variant);
// Reads a bech32 or bech32m string of at most 90 characters, all upper or all lower case.
// Throws Bech32Error.
Bech32Data bech32_decode(std::string_view text);

// A segregated-witness address.
struct SegwitAddress {
  std::string hrp;  // lower case
  uint8_t version;
  std::vector<uint8_t> program;
};

// The address text; `program` must be valid for `version` (2 to 40 bytes; 20 or 32 for 0).
std::string segwit_address_encode(std::string_view hrp, uint8_t version, std::span<const uint8_t> program);
// Reads an address of any human-readable part; throws Bech32Error.
SegwitAddress segwit_address_decode(std::string_view text);

}  // namespace platform::bitcoin
