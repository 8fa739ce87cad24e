// Base58 with the Bitcoin alphabet, and Base58Check (payload followed by the first four bytes
// of its double SHA-256).
//
// Decoding takes time quadratic in the text's length: meant for address-sized texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"

namespace platform::bitcoin {

class Base58Error : public platform::Error {
 public:
  enum class Kind {
    InvalidCharacter,  // names the byte
    InvalidChecksum,
    TooShort,          // shorter than its checksum
  };
  static Base58Error invalid_character(uint8_t byte);
  static Base58Error invalid_checksum();
  static Base58Error too_short();
  Kind kind() const noexcept { return kind_; }
  // The offending byte of an InvalidCharacter error.
  uint8_t byte() const noexcept { return byte_; }

 private:
  explicit Base58Error(Kind kind, uint8_t byte = 0);
  Kind kind_;
  uint8_t byte_;
};

// Each leading zero byte becomes "1"; the rest is the number in base 58, most significant first.
std::string base58_encode(std::span<const uint8_t> bytes);
// The inverse; throws Base58Error::InvalidCharacter naming the first byte outside the alphabet.
std::vector<uint8_t> base58_decode(std::string_view text);

// Base58 of `payload` followed by its 4-byte checksum.
std::string base58check_encode(std::span<const uint8_t> payload);
// The payload of a Base58Check text; throws Base58Error.
std::vector<uint8_t> base58check_decode(std::string_view text);

}  // namespace platform::bitcoin
