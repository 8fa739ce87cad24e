// Errors of the chain data model: address parsing, amount arithmetic, fees and authorizations.
//
// Each error enumeration is one exception class with a `Kind`; its display text (`what()`) is
// fixed per variant. An error that carries a lower error holds it as its nested cause
// (`std::throw_with_nested`), so `platform::render_chain` shows both. `debug_string()` gives the
// variant name with its content.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"
#include "types/address.hpp"

namespace halvern_types::error {

// Failure of reading an address text.
class ParseAddress : public platform::Error {
 public:
  enum class Kind {
    Bs58,         // the Base58 decoder's invalid-character error is the cause
    WrongLength,  // the text decodes to other than 20 bytes
  };
  // To be thrown with std::throw_with_nested from the handler of the Base58 error.
  static ParseAddress bs58(uint8_t byte);
  static ParseAddress wrong_length(size_t length);

  Kind kind() const noexcept { return kind_; }
  // The offending byte of Bs58; the decoded length of WrongLength.
  size_t value() const noexcept { return value_; }
  // "Bs58(invalid base58 character 0x30)" or "WrongLength(19)".
  std::string debug_string() const;

 private:
  ParseAddress(Kind kind, size_t value);
  Kind kind_;
  size_t value_;
};

// A sum of amounts beyond 2^64 - 1.
class AmountOverflow : public platform::Error {
 public:
  AmountOverflow();
  std::string debug_string() const { return "AmountOverflow"; }
};

// A difference of amounts below 0.
class AmountUnderflow : public platform::Error {
 public:
  AmountUnderflow();
  std::string debug_string() const { return "AmountUnderflow"; }
};

// Failure of computing a transaction's fee.
class ComputeFee : public platform::Error {
 public:
  enum class Kind {
    Underfunded,       // the inputs hold less than the outputs
    ValueInOverflow,   // an AmountOverflow is the cause
    ValueOutOverflow,  // an AmountOverflow is the cause
  };
  explicit ComputeFee(Kind kind);
  Kind kind() const noexcept { return kind_; }
  // "Underfunded", "ValueInOverflow(AmountOverflow)", "ValueOutOverflow(AmountOverflow)".
  std::string debug_string() const;

 private:
  Kind kind_;
};

// Failure of an authorization check.
class Authorization : public platform::Error {
 public:
  enum class Kind {
    CanonicalEncoding,        // the encoder's failure is the cause
    NotEnoughAuthorizations,
    SignatureVerification,    // the scheme's error is the cause
    TooManyAuthorizations,
    WrongKeyForAddress,       // names both addresses, on two lines
  };
  // The count variants.
  explicit Authorization(Kind kind);
  // CanonicalEncoding and SignatureVerification, to be thrown with std::throw_with_nested from
  // the handler of `cause`.
  static Authorization canonical_encoding(const std::exception& cause);
  static Authorization signature_verification(const std::exception& cause);
  static Authorization wrong_key_for_address(const address::Address& address,
                                             const address::Address& hash_verifying_key);

  Kind kind() const noexcept { return kind_; }
  // WrongKeyForAddress: the output's address and the address of the key that tried to spend it.
  const address::Address& address() const noexcept { return address_; }
  const address::Address& hash_verifying_key() const noexcept { return hash_verifying_key_; }
  // The variant name; with the cause's text in parentheses, or WrongKeyForAddress's fields in
  // braces.
  std::string debug_string() const;

 private:
  Authorization(Kind kind, std::string cause, std::initializer_list<std::string_view> values);
  Kind kind_;
  std::string cause_;
  address::Address address_;
  address::Address hash_verifying_key_;
};

}  // namespace halvern_types::error
