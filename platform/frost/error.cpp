/*
 * Gives each failure kind of the signature scheme its fixed text, looked up when the error is
 * built.
 */
#include "platform/frost/error.hpp"

#include "platform/error/texts.hpp"

namespace platform::frost {
namespace {

// A kind added without a row and a larger count still compiles, but building its error throws
// Fatal.
constexpr platform::TextTable<Error::Kind, 6> kErrorTexts({
    {Error::Kind::MalformedElement, "Malformed group element encoding."},
    {Error::Kind::MalformedScalar, "Malformed scalar encoding."},
    {Error::Kind::MalformedSigningKey, "Malformed signing key encoding."},
    {Error::Kind::MalformedVerifyingKey, "Malformed verifying key encoding."},
    {Error::Kind::MalformedSignature, "Malformed signature encoding."},
    {Error::Kind::InvalidSignature, "Invalid signature."},
});

}  // namespace

Error::Error(Kind kind) : platform::Error(kErrorTexts.format(kind)), kind_(kind) {}

}  // namespace platform::frost
