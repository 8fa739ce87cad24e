#include "platform/frost/error.hpp"

namespace platform::frost {
namespace {

const char* text_of(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::MalformedElement: return "Malformed group element encoding.";
    case Error::Kind::MalformedScalar: return "Malformed scalar encoding.";
    case Error::Kind::MalformedSigningKey: return "Malformed signing key encoding.";
    case Error::Kind::MalformedVerifyingKey: return "Malformed verifying key encoding.";
    case Error::Kind::MalformedSignature: return "Malformed signature encoding.";
    case Error::Kind::InvalidSignature: return "Invalid signature.";
  }
  return "unknown signature scheme error";
}

}  // namespace

Error::Error(Kind kind) : platform::Error(text_of(kind)), kind_(kind) {}

}  // namespace platform::frost
