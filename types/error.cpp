#include "types/error.hpp"

#include <cstdio>

namespace halvern_types::error {

ParseAddress ParseAddress::bs58(uint8_t byte) { return {Kind::Bs58, byte, "bs58 error"}; }

ParseAddress ParseAddress::wrong_length(size_t length) {
  return {Kind::WrongLength, length, "wrong address length " + std::to_string(length) + " != 20"};
}

std::string ParseAddress::debug_string() const {
  if (kind_ == Kind::WrongLength) return "WrongLength(" + std::to_string(value_) + ")";
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(value_));
  return std::string("Bs58(invalid base58 character ") + hex + ")";
}

namespace {

const char* compute_fee_text(ComputeFee::Kind kind) {
  switch (kind) {
    case ComputeFee::Kind::Underfunded:
      return "underfunded (value in < value out)";
    case ComputeFee::Kind::ValueInOverflow:
      return "value in overflow";
    case ComputeFee::Kind::ValueOutOverflow:
      return "value out overflow";
  }
  return "";
}

}  // namespace

ComputeFee::ComputeFee(Kind kind) : Error(compute_fee_text(kind)), kind_(kind) {}

std::string ComputeFee::debug_string() const {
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

const char* authorization_text(Authorization::Kind kind) {
  switch (kind) {
    case Authorization::Kind::CanonicalEncoding:
      return "failed to serialize to the canonical encoding";
    case Authorization::Kind::NotEnoughAuthorizations:
      return "not enough authorizations";
    case Authorization::Kind::SignatureVerification:
      return "signature verification error";
    case Authorization::Kind::TooManyAuthorizations:
      return "too many authorizations";
    case Authorization::Kind::WrongKeyForAddress:
      return "wrong key for address";
  }
  return "";
}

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

Authorization::Authorization(Kind kind) : Error(authorization_text(kind)), kind_(kind) {}

Authorization Authorization::canonical_encoding(const std::exception& cause) {
  return {Kind::CanonicalEncoding, authorization_text(Kind::CanonicalEncoding), cause.what()};
}

Authorization Authorization::signature_verification(const std::exception& cause) {
  return {Kind::SignatureVerification, authorization_text(Kind::SignatureVerification),
          cause.what()};
}

Authorization Authorization::wrong_key_for_address(const address::Address& address,
                                                   const address::Address& hash_verifying_key) {
  Authorization out(Kind::WrongKeyForAddress,
                    "wrong key for address: address = " + address.as_base58() + ",\n" +
                        std::string(13, ' ') +
                        "hash(verifying_key) = " + hash_verifying_key.as_base58());
  out.address_ = address;
  out.hash_verifying_key_ = hash_verifying_key;
  return out;
}

std::string Authorization::debug_string() const {
  std::string out = authorization_name(kind_);
  if (kind_ == Kind::WrongKeyForAddress)
    return out + " { address: " + address_.as_base58() +
           ", hash_verifying_key: " + hash_verifying_key_.as_base58() + " }";
  if (!cause_.empty()) out += "(" + cause_ + ")";
  return out;
}

}  // namespace halvern_types::error
