// Mainchain amounts: unsigned 64-bit counts of satoshis, with checked arithmetic and the
// reader of whole-coin texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace platform::bitcoin {

using Amount = uint64_t;  // satoshis

inline constexpr Amount kSatsPerCoin = 100'000'000;

// A sum or difference of amounts that leaves the 64-bit range.
class AmountError : public platform::Error {
 public:
  enum class Kind {
    Overflow,
    Underflow,
  };
  static AmountError overflow();
  static AmountError underflow();
  Kind kind() const noexcept { return kind_; }

 private:
  explicit AmountError(Kind kind);
  Kind kind_;
};

// a + b; throws AmountError::Overflow past 2^64 - 1.
Amount checked_add(Amount a, Amount b);
// a - b; throws AmountError::Underflow below 0.
Amount checked_sub(Amount a, Amount b);
// The sum of all `amounts`; throws AmountError::Overflow past 2^64 - 1.
Amount checked_sum(std::span<const Amount> amounts);

// Failure of reading an amount text.
class ParseAmountError : public platform::Error {
 public:
  enum class Kind {
    Empty,
    TooLong,           // longer than 50 characters
    InvalidCharacter,
    TooPrecise,        // more than 8 decimal places
    TooBig,            // beyond 64 bits of sats
  };
  explicit ParseAmountError(Kind kind);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// Reads a whole-coin text into sats: decimal digits with at most one point and at most eight
// digits after it (".5" and "5." are read as 0.5 and 5), no sign, blank or unit, at most 50
// characters, a result that fits in 64 bits. Throws ParseAmountError.
Amount parse_coin_amount(std::string_view text);

}  // namespace platform::bitcoin
