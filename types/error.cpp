/*
 * Builds the display and debug texts of the data model's errors. Constructors fill a fixed text
 * table entry and pass the result to the base class, while the kind and its values stay in members
 * for `debug_string` to format later. The named factories choose the kind and the values that
 * belong to it, so a caller cannot pair them wrongly. Lower errors are not held as objects here;
 * at most their text is copied.
 */
#include "types/error.hpp"

#include <cstdio>

#include "platform/bitcoin/amount.hpp"
#include "platform/error/texts.hpp"

namespace halvern_types::error {
namespace {

constexpr platform::TextTable<ParseAddress::Kind, 2> kParseAddressTexts({
    {ParseAddress::Kind::Bs58, "bs58 error"},
    {ParseAddress::Kind::WrongLength, "wrong address length {} != 20"},
});

constexpr platform::TextTable<ComputeFee::Kind, 3> kComputeFeeTexts({
    {ComputeFee::Kind::Underfunded, "underfunded (value in < value out)"},
    {ComputeFee::Kind::ValueInOverflow, "value in overflow"},
    {ComputeFee::Kind::ValueOutOverflow, "value out overflow"},
});

constexpr platform::TextTable<Authorization::Kind, 5> kAuthorizationTexts({
    {Authorization::Kind::CanonicalEncoding, "failed to serialize to the canonical encoding"},
    {Authorization::Kind::NotEnoughAuthorizations, "not enough authorizations"},
    {Authorization::Kind::SignatureVerification, "signature verification error"},
    {Authorization::Kind::TooManyAuthorizations, "too many authorizations"},
    // The second line lines up under the first's "address".
    {Authorization::Kind::WrongKeyForAddress,
     "wrong key for address: address = {},\n             hash(verifying_key) = {}"},
});

}  // namespace

// The number is passed for both kinds, but only the WrongLength text has a slot for it. The byte
// of a Bs58 failure shows in `debug_string` alone.
ParseAddress::ParseAddress(Kind kind, size_t value)
    : Error(kParseAddressTexts.format(kind, {std::to_string(value)})), kind_(kind), value_(value) {}

ParseAddress ParseAddress::bs58(uint8_t byte) { return {Kind::Bs58, byte}; }

ParseAddress ParseAddress::wrong_length(size_t length) { return {Kind::WrongLength, length}; }

// The mainchain amounts' own texts.
AmountOverflow::AmountOverflow() : Error(platform::bitcoin::AmountError::overflow().text()) {}

AmountUnderflow::AmountUnderflow() : Error(platform::bitcoin::AmountError::underflow().text()) {}

std::string ParseAddress::debug_string() const {
  if (kind_ == Kind::WrongLength) return "WrongLength(" + std::to_string(value_) + ")";
  // A Bs58 value comes from a `uint8_t`, so "0x", two digits and the terminator need 5 of the 8
  // bytes. The format pads to two digits: 48 gives 0x30 and 9 gives 0x09.
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(value_));
  return std::string("Bs58(invalid base58 character ") + hex + ")";
}

ComputeFee::ComputeFee(Kind kind) : Error(kComputeFeeTexts.format(kind)), kind_(kind) {}

// The nested AmountOverflow is written out literally, since the object does not keep its cause.
std::string ComputeFee::debug_string() const {
  // Without a default label a compiler can warn when a new Kind is missing here; the empty return
  // only serves values outside the enumeration.
  switch (kind_) {
    case Kind::Underfunded:
      return "Underfunded";
    case Kind::ValueInOverflow:
      return "ValueInOverflow(AmountOverflow)";
    case Kind::ValueOutOverflow:
      return "ValueOutOverflow(AmountOverflow)";
  }
  return "";
}

namespace {

const char* authorization_name(Authorization::Kind kind) {
  switch (kind) {
    case Authorization::Kind::CanonicalEncoding:
      return "CanonicalEncoding";
    case Authorization::Kind::NotEnoughAuthorizations:
      return "NotEnoughAuthorizations";
    case Authorization::Kind::SignatureVerification:
      return "SignatureVerification";
    case Authorization::Kind::TooManyAuthorizations:
      return "TooManyAuthorizations";
    case Authorization::Kind::WrongKeyForAddress:
      return "WrongKeyForAddress";
  }
  return "";
}

}  // namespace

// `values` holds views, so the text has to be formatted during this call, while temporary strings
// in the caller's argument list still exist. `cause` is owned and can be moved into the member.
Authorization::Authorization(Kind kind, std::string cause,
                             std::initializer_list<std::string_view> values)
    : Error(kAuthorizationTexts.format(kind, values)), kind_(kind), cause_(std::move(cause)) {}

// Leaves the cause and the addresses empty, so `debug_string` gives the bare name.
Authorization::Authorization(Kind kind) : Authorization(kind, {}, {}) {}

// Copies the text of `cause`, which lets the debug form outlive the caught exception.
Authorization Authorization::canonical_encoding(const std::exception& cause) {
  return {Kind::CanonicalEncoding, cause.what(), {}};
}

Authorization Authorization::signature_verification(const std::exception& cause) {
  return {Kind::SignatureVerification, cause.what(), {}};
}

Authorization Authorization::wrong_key_for_address(const address::Address& address,
                                                   const address::Address& hash_verifying_key) {
  // The constructor takes the addresses only as texts for the message; the objects themselves are
  // stored afterwards for the accessors. For the other kinds both stay default-constructed.
  Authorization out(Kind::WrongKeyForAddress, {},
                    {address.as_base58(), hash_verifying_key.as_base58()});
  out.address_ = address;
  out.hash_verifying_key_ = hash_verifying_key;
  return out;
}

std::string Authorization::debug_string() const {
  std::string out = authorization_name(kind_);
  // Tested first, because this kind has no cause and would otherwise print as a bare name without
  // its addresses.
  if (kind_ == Kind::WrongKeyForAddress)
    return out + " { address: " + address_.as_base58() +
           ", hash_verifying_key: " + hash_verifying_key_.as_base58() + " }";
  if (!cause_.empty()) out += "(" + cause_ + ")";
  return out;
}

}  // namespace halvern_types::error
