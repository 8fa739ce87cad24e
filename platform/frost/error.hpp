// Failures of the signature scheme: encodings that decode to no key, point, scalar or
// signature, and signatures that do not verify.
#pragma once

#include "platform/error/error.hpp"

namespace platform::frost {

class Error : public platform::Error {
 public:
  enum class Kind {
    MalformedElement,
    MalformedScalar,
    MalformedSigningKey,
    MalformedVerifyingKey,
    MalformedSignature,
    InvalidSignature,
  };

  explicit Error(Kind kind);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

}  // namespace platform::frost
