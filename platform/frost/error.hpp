// Failures of the signature scheme: encodings that decode to no key, point, scalar or
// signature, and signatures that do not verify.
#pragma once

#include "platform/error/error.hpp"

namespace platform::frost {

class Error : public platform::Error {
 public:
  enum class Kind {
    MalformedElement,       // "Malformed group element encoding."
    MalformedScalar,        // "Malformed scalar encoding."
    MalformedSigningKey,    // "Malformed signing key encoding."
    MalformedVerifyingKey,  // "Malformed verifying key encoding."
    MalformedSignature,     // "Malformed signature encoding."
    InvalidSignature,       // "Invalid signature."
  };

  explicit Error(Kind kind);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

}  // namespace platform::frost
