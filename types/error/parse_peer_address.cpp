/*
 * Wraps a URL parse failure kind as an exception, taking both display text and debug name from the
 * URL library.
 */
#include "types/error/parse_peer_address.hpp"

namespace halvern_types::error {

ParsePeerAddress::ParsePeerAddress(Kind kind)
    : Error(platform::url::ParseError(kind).text()), kind_(kind) {}

std::string ParsePeerAddress::debug() const {
  return "Parse(" + std::string(platform::url::debug_name(kind_)) + ")";
}

}  // namespace halvern_types::error
